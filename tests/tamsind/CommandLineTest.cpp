// Start-up modes, options, console lines and exit codes of the real program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "DeviceTestSupport.h"
#include "ServerFixture.h"
#include "platform/TcpSocket.h"

using namespace tamsintest;

namespace {

// One run that is expected to end on its own, with its arguments, exit code and whole output.
struct EndCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  std::string output;
};

TEST(CommandLine, RunsThatEndAtOnceEndWithTheirLineAndCode) {
  const std::string iso = EXAMPLE_ISO;
  std::vector<std::string> nine;
  // Eighteen arguments that name the same image nine times, for the "ninth device" case.
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"-iso", iso});
  const EndCase cases[] = {
      {"no argument from a console", {}, 1, "?Ee000001a/00000427\n"},
      {"-service from a console", {"-service", "-iso", iso}, 1, "?Ee000001a/00000427\n"},
      {"value missing", {"-port"}, 2, Banner()},
      {"iso value missing", {"-debug", "-iso"}, 2, Banner()},
      {"unrecognised option", {"-bogus"}, 2, Banner()},
      {"install only as the first argument", {"x", "-installservice"}, 2, Banner()},
      {"unquoted path with a blank", {"-iso", EXAMPLE_ISO, "image.iso"}, 2, Banner()},
      {"missing image", {"-iso", "missing.iso"}, 1, Banner() + "?Ee0000002/00000002\n"},
      {"ninth device", nine, 1, Banner() + "?Ee0000004/00000000\n"},
      {"malformed allow list", {"-allow", "10.0.0.0/40"}, 2, Banner()},
      {"timeout of zero", {"-timeout", "0"}, 2, Banner()},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The output is compared whole, so the banner and the one closing line must be all that the
    // run prints.
    RunResult r = RunToEnd(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(CommandLine, OptionsAreCaseBlindAndTheNoEffectOptionsChangeNothing) {
  // An empty folder named after this process id becomes the working folder. The check after the
  // run shows that no file, such as the x.log named by -messagefile, was written there.
  const auto folder = std::filesystem::temp_directory_path() / ("tamsind-cwd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  {
    RunningServer server({"-ISO", EXAMPLE_ISO, "-Debug", "-messagefile", "x.log", "-silent"});
    EXPECT_TRUE(server.listening()) << server.process().Output();
    // Waits for output to continue past the listening line, which shows the server kept running.
    EXPECT_TRUE(server.process().WaitForOutput(server.ListeningLine() + "*", std::chrono::seconds(3)));
    EXPECT_EQ(server.process().Output().rfind(Banner(), 0), 0u);
  }
  // The old working folder comes back before the temporary one is removed.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no message file is written";
  std::filesystem::remove_all(folder);
}

TEST(CommandLine, PortTakesTheLow16BitsOfADecimalValue) {
  const std::uint16_t port = FreePort();
  struct Case {
    std::string value;
    std::string shown;
  };
  // For a free port of 40000, 105536 keeps only its low 16 bits and shows 40000. A leading blank
  // and plus sign with trailing letters still gives the number, and "abc" gives 0.
  for (const Case& c : {Case{std::to_string(port + 65536), std::to_string(port)}, Case{" +" + std::to_string(port) + "xyz", std::to_string(port)},
                        Case{"abc", "0"}}) {
    SCOPED_TRACE(c.value);
    ServerProcess server({"-port", c.value, "-ip", "127.0.0.1"});
    EXPECT_TRUE(server.WaitForOutput(Banner() + "127.0.0.1: " + c.shown + "---\n")) << server.Output();
    // Only a real port is probed; nothing connects to port 0.
    if (c.shown != "0") {
      EXPECT_NO_THROW(tamsinprobe::ProbeClient("127.0.0.1", port));
    }
  }
}

TEST(CommandLine, DefaultPortIs5901) {
  ServerProcess server({"-ip", "127.0.0.1"});
  // Another server may hold the port already; either line names it.
  EXPECT_TRUE(server.WaitForOutput("5901---\n")) << server.Output();
  const std::string& output = server.Output();
  // The "EX" form is the line a failed bind prints, as BindFailureEndsTheRunNormally shows.
  EXPECT_TRUE(output == Banner() + "127.0.0.1: 5901---\n" || output == Banner() + "EX127.0.0.1: 5901---\n") << output;
}

TEST(CommandLine, AddressTextThatIsNoIPv4AddressIsIgnored) {
  std::uint32_t local = 0;
  // The address the server falls back to when the -ip text does not parse.
  ASSERT_TRUE(platform::LocalHostFirstIPv4(local));
  const std::uint16_t port = FreePort();
  ServerProcess server({"-port", std::to_string(port), "-ip", "not-an-address"});
  EXPECT_TRUE(server.WaitForOutput(Banner() + platform::FormatIPv4(local) + ": " + std::to_string(port) + "---\n"))
      << server.Output();
}

TEST(CommandLine, AddressWithoutReverseEntryFailsStartUp) {
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  // In a network namespace of its own the lookup cannot leave the machine.
  RunResult r = RunToEnd({"-ip", "192.0.2.1", "-port", "1"}, {}, {"/usr/bin/unshare", "--net"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, Banner() + "?Ee000000b/00002af9\n");  // 11001: host not found
}

TEST(CommandLine, BindFailureEndsTheRunNormally) {
  // Binding to port 0 lets the system pick a free port, which getsockname reads back. The
  // listening socket holds that port while the server tries to bind it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  RunResult r = RunToEnd({"-port", port, "-ip", "127.0.0.1"});
  ::close(holder);
  // A failed bind still ends with code 0 and prints the "EX" line.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, Banner() + "EX127.0.0.1: " + port + "---\n");
}

TEST(ServiceMode, StartedByAServiceManagerItServesUntilAStopRequest) {
  const std::uint16_t port = FreePort();
  // INVOCATION_ID marks the start as made by a service manager. Without it, "-service" ends at
  // once with code 1, as the first test's cases show.
  ServerProcess server({"-service", "-iso", EXAMPLE_ISO, "-port", std::to_string(port), "-ip", "127.0.0.1"},
                       {"INVOCATION_ID=0123456789abcdef"});
  ASSERT_TRUE(server.WaitForOutput(Banner() + "127.0.0.1: " + std::to_string(port) + "---\n")) << server.Output();
  tamsinprobe::ProbeClient client("127.0.0.1", port);
  client.SendConnect({});
  EXPECT_EQ(client.Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
  const auto asked = std::chrono::steady_clock::now();
  // SIGTERM is the stop request: the process must exit with code 0 within three seconds of it.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
}

}  // namespace
