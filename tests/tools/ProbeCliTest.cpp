// tamsin-probe as an operator runs it: the built program against a fake server,
// its standard output, standard error and exit code checked byte for byte.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "FakeServer.h"

namespace {

using faketest::Bytes;
using faketest::FakeServer;
using faketest::Le32;
using faketest::ReceivedCommand;
using faketest::WireReply;

// Stage bytes of reply messages. kBlock is the block length FakeMedium reports in its capacity
// reply and serves per block.
constexpr std::uint8_t kDataIn = 2, kSense = 3, kStatus = 4;
constexpr std::size_t kBlock = 2048;

// exitCode stays -1 when the child ends by a signal or when no terminal could be opened.
struct ProbeRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A file the program never created reads as empty.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  // A terminal's master side reports EIO once the program has gone.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  return text;
}

class ProbeCli : public ::testing::Test {
 protected:
  // mkdtemp replaces XXXXXX in place, so pattern then names the new directory. Each test gets its
  // own, keeping its output and data files apart.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "probe-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The path is single-quoted for the shell.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the program with `args`; standard error goes to a terminal when asked.
  ProbeRun Run(const std::vector<std::string>& args, bool stderrOnTerminal = false) const {
    const std::string outPath = PathOf("stdout"), errPath = PathOf("stderr");
    int master = -1, terminal = -1;
    // Without a terminal pair the run returns defaults, so the exit-code check fails instead of
    // the test hanging.
    if (stderrOnTerminal && ::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return {};
    const pid_t child = ::fork();
    // In the child, standard output always goes to a file, and standard error goes to the terminal
    // side or to a file. Both files are truncated, so an earlier run leaves nothing behind.
    if (child == 0) {
      ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(stderrOnTerminal ? terminal : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      // argv[0] is the program path itself, followed by args and the null terminator. If execv
      // fails, the child leaves through _exit(127), which skips the copied process's exit
      // handlers.
      std::vector<char*> argv{const_cast<char*>(TAMSIN_PROBE_PATH)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(TAMSIN_PROBE_PATH, argv.data());
      ::_exit(127);
    }
    ProbeRun run;
    // The parent drops its copy of the terminal side, so reading the master ends once the child
    // has gone. It drains the master before waitpid, so the child is not blocked writing to an
    // unread terminal.
    if (stderrOnTerminal) {
      ::close(terminal);
      run.err = ReadAll(master);
      ::close(master);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal reports -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outPath);
    // The stderr file is read only after waitpid, when the child has finished writing it.
    if (!stderrOnTerminal) run.err = ReadFile(errPath);
    return run;
  }

  // No --host is passed; the refused-connection test shows that the default is 127.0.0.1.
  std::vector<std::string> Connection(const FakeServer& server) const {
    return {"--port", std::to_string(server.Port()), "--timeout", "5"};
  }

  std::string dir_;
};

// Appends right to a copy of left, so option lists and command lists can be joined inline.
std::vector<std::string> operator+(std::vector<std::string> left, const std::vector<std::string>& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// One byte per char of text, with no terminator added.
Bytes Bytes16(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An 18-byte sense buffer with the key in byte 2 and the asc in byte 12. Byte 7 is set to 10, so 8
// + 10 covers all 18 bytes. The probe prints key, asc and the zero byte 13 as ascq.
Bytes FixedSense(std::uint8_t key, std::uint8_t asc) {
  Bytes sense(18, 0);
  sense[0] = 0x70;
  sense[2] = key;
  sense[7] = 10;
  sense[12] = asc;
  return sense;
}

// Data in as a server sends it: 4096-byte chunks, the last marked, then the status.
Bytes DataInReply(const Bytes& data, std::uint8_t status = 0) {
  // Example: 5000 bytes become a 4096-byte chunk with CacheFlags 0 and a 904-byte chunk with
  // CacheFlags 1, then the status message. Empty data sends only the status.
  std::vector<Bytes> parts;
  for (std::size_t offset = 0; offset < data.size(); offset += 4096) {
    const std::size_t size = std::min<std::size_t>(4096, data.size() - offset);
    const auto first = data.begin() + offset;
    parts.push_back(WireReply(kDataIn, Bytes(first, first + size), offset + size == data.size()));
  }
  parts.push_back(WireReply(kStatus, {status}));
  return faketest::Join(parts);
}

// A sense message, then status 02h, which the probe prints as CHECK CONDITION.
Bytes CheckCondition(std::uint8_t key, std::uint8_t asc) {
  return faketest::Join({WireReply(kSense, FixedSense(key, asc)), WireReply(kStatus, {0x02})});
}

Bytes BlockContent(std::uint32_t lba) {
  Bytes block(kBlock);
  // Byte i of block lba is (lba × 31 + i) mod 256, so neighbouring blocks differ and a block
  // written in the wrong place shows up. Example: block 1 starts 31, 32, 33.
  for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<std::uint8_t>(lba * 31 + i);
  return block;
}

// Big-endian 32-bit value, the byte order in which the CDB carries its LBA.
std::uint32_t Be32(const Bytes& bytes, std::size_t offset) {
  return bytes[offset] << 24 | bytes[offset + 1] << 16 | bytes[offset + 2] << 8 | bytes[offset + 3];
}

// A medium of `lastLba` + 1 blocks of 2048 bytes whose reads fail from `badLba` on.
struct FakeMedium {
  // badLba defaults to UINT32_MAX, beyond any range these tests read.
  explicit FakeMedium(std::uint32_t last, std::uint32_t bad = UINT32_MAX) : lastLba(last), badLba(bad) {}

  std::uint32_t lastLba;
  std::uint32_t badLba;
  // The LBA and block count of every command except the capacity request, recorded even when the
  // command fails.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;  // lba, blocks

  Bytes Answer(const ReceivedCommand& command) {
    // The capacity request gets 8 bytes: lastLba big-endian, then 0 0 8 0, a block length of 2048.
    // Example: 1233 prints as last-lba 1233 and total-bytes 1234 × 2048 = 2527232.
    if (command.cdb[0] == 0x25) {
      return DataInReply({static_cast<std::uint8_t>(lastLba >> 24), static_cast<std::uint8_t>(lastLba >> 16),
                          static_cast<std::uint8_t>(lastLba >> 8), static_cast<std::uint8_t>(lastLba), 0, 0, 8, 0});
    }
    // Any other CDB is read as an LBA in bytes 2..5 and a big-endian block count in bytes 7..8.
    const std::uint32_t lba = Be32(command.cdb, 2);
    const std::uint32_t blocks = command.cdb[7] << 8 | command.cdb[8];
    reads.emplace_back(lba, blocks);
    // The header's cbDataIn at offset 24 must equal blocks × 2048, or the command fails with key
    // 5.
    if (Le32(command.header, 24) != blocks * kBlock) return CheckCondition(5, 0x24);
    // A command fails whole if its range runs past badLba. Example: with badLba 96, lba 0 for 96
    // blocks passes (96 > 96 is false), while lba 96 for 4 blocks fails.
    if (lba + blocks > badLba) return CheckCondition(3, 0x11);
    return DataInReply(Contents(lba, blocks));
  }

  // BlockContent for blocks lba through lba + blocks − 1, concatenated: the bytes a correct read
  // of that range must write.
  static Bytes Contents(std::uint32_t lba, std::uint32_t blocks) {
    Bytes data;
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const Bytes block = BlockContent(lba + i);
      data.insert(data.end(), block.begin(), block.end());
    }
    return data;
  }
};

// Options come before the command, and their values are checked on the wire rather than in the
// output.
TEST_F(ProbeCli, InquirySendsTheConnectOptionsAndPrintsTheIdentification) {
  Bytes connect;
  Bytes commandHeader;
  FakeServer server(faketest::ServeCommands(&connect, [&](const ReceivedCommand& command) {
    commandHeader = command.header;
    Bytes data{0x05, 0x80, 0x05, 0x32, 0x1F, 0, 0, 0};
    // CONNECT bytes 1040..1047 become inquiry bytes 8..15, so the printed vendor shows that
    // --vendor ACME was padded with spaces to 8 bytes. 8 + 8 + 20 bytes make the 36 that the CDB
    // allocates.
    data.insert(data.end(), connect.begin() + 1040, connect.end());
    const Bytes rest = Bytes16("Virtual CD-ROM  1.00");
    data.insert(data.end(), rest.begin(), rest.end());
    return DataInReply(data);
  }));
  const ProbeRun run =
      Run(Connection(server) + std::vector<std::string>{"--vendor", "ACME", "--path1", "E:\\", "--dev", "2", "inquiry"});
  // Finish joins the server thread before any variable it wrote is read.
  EXPECT_EQ(server.Finish(), "");

  // Dump rows are a 4-digit offset, 16 hex bytes and the text. A short row pads each missing byte
  // with three spaces, so 12 missing bytes plus the two-space gap give the 38 spaces.
  EXPECT_EQ(run.out,
            "INQUIRY: 12 00 00 00 24 00\n"
            "status: 00h GOOD\n"
            "data-in: 36 bytes\n"
            "  0000  05 80 05 32 1f 00 00 00 41 43 4d 45 20 20 20 20  ...2....ACME    \n"
            "  0010  56 69 72 74 75 61 6c 20 43 44 2d 52 4f 4d 20 20  Virtual CD-ROM  \n"
            "  0020  31 2e 30 30" + std::string(38, ' ') + "1.00\n"
            "vendor: \"ACME    \"\n"
            "product: \"Virtual CD-ROM  \"\n"
            "revision: \"1.00\"\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(connect.size(), 1048u);
  EXPECT_EQ(Bytes(connect.begin(), connect.begin() + 24),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'E', 0, ':', 0, '\\', 0, 0, 0}));
  // --dev 2 lands in DevIndex, byte 59 of the command header.
  EXPECT_EQ(commandHeader[59], 2);
}

TEST_F(ProbeCli, RunsEveryCommandAndExitsOneWhenAStatusIsNotGood) {
  Bytes connect;
  FakeMedium medium{1233};
  FakeServer server(faketest::ServeCommands(&connect, [&](const ReceivedCommand& command) {
    // The all-zero CDB gets a failed status. The capacity command still runs after it, a blank
    // line separates the two reports, and the run exits 1.
    return command.cdb[0] == 0x00 ? CheckCondition(2, 0x3A) : medium.Answer(command);
  }));
  const ProbeRun run = Run(Connection(server) + std::vector<std::string>{"tur", "capacity"});
  EXPECT_EQ(server.Finish(), "");

  EXPECT_EQ(run.out,
            "TEST UNIT READY: 00 00 00 00 00 00\n"
            "status: 02h CHECK CONDITION\n"
            "sense: 70 00 02 00 00 00 00 0a 00 00 00 00 3a 00 00 00 00 00 (key 02h, asc 3ah, ascq 00h)\n"
            "\n"
            "READ CAPACITY: 25 00 00 00 00 00 00 00 00 00\n"
            "status: 00h GOOD\n"
            "data-in: 8 bytes\n"
            "  0000  00 00 04 d1 00 00 08 00" + std::string(26, ' ') + "........\n"
            "last-lba: 1233\n"
            "block-length: 2048\n"
            "total-bytes: 2527232\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 1);
}

TEST_F(ProbeCli, ReadsARangeInCommandsOfAtMost96Blocks) {
  Bytes connect;
  FakeMedium medium{1000};
  FakeServer server(faketest::ServeCommands(&connect, [&](const ReceivedCommand& c) { return medium.Answer(c); }));
  const std::string file = PathOf("range.bin");
  const ProbeRun run = Run(Connection(server) + std::vector<std::string>{"read", "10", "200", file});
  EXPECT_EQ(server.Finish(), "");

  // written is 200 × 2048 = 409600 bytes.
  EXPECT_EQ(run.out, "READ(10): lba 10, 200 blocks of 2048 bytes, to " + file +
                         "\nstatus: 00h GOOD\nwritten: 409600 bytes\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  // 200 blocks split as 96 + 96 + 8, each command starting where the last ended: lba 10, 106, 202.
  EXPECT_EQ(medium.reads, (decltype(medium.reads){{10, 96}, {106, 96}, {202, 8}}));
  const Bytes expected = FakeMedium::Contents(10, 200);
  EXPECT_EQ(ReadFile(file), std::string(expected.begin(), expected.end()));
}

TEST_F(ProbeCli, ReadAllStopsAtTheFirstFailingCommand) {
  Bytes connect;
  FakeMedium medium{99, 96};
  FakeServer server(faketest::ServeCommands(&connect, [&](const ReceivedCommand& c) { return medium.Answer(c); }));
  const std::string file = PathOf("all.bin");
  // read all asks for the capacity first (last LBA 99, so 100 blocks), then reports one READ(10)
  // for the whole range. The second command, lba 96 for 4 blocks, fails, so failed-at-lba is 96.
  // Only the first 96 blocks, 96 × 2048 = 196608 bytes, reach the file.
  const ProbeRun run = Run(Connection(server) + std::vector<std::string>{"read", "all", file});
  EXPECT_EQ(server.Finish(), "");

  EXPECT_EQ(run.out,
            "READ CAPACITY: 25 00 00 00 00 00 00 00 00 00\n"
            "status: 00h GOOD\n"
            "data-in: 8 bytes\n"
            "  0000  00 00 00 63 00 00 08 00" + std::string(26, ' ') + "...c....\n"
            "last-lba: 99\n"
            "block-length: 2048\n"
            "total-bytes: 204800\n"
            "READ(10): lba 0, 100 blocks of 2048 bytes, to " + file + "\n"
            "status: 02h CHECK CONDITION\n"
            "sense: 70 00 03 00 00 00 00 0a 00 00 00 00 11 00 00 00 00 00 (key 03h, asc 11h, ascq 00h)\n"
            "failed-at-lba: 96\n"
            "written: 196608 bytes\n");
  EXPECT_EQ(run.exitCode, 1);
  const Bytes expected = FakeMedium::Contents(0, 96);
  EXPECT_EQ(ReadFile(file), std::string(expected.begin(), expected.end()));
}

TEST_F(ProbeCli, RawCdbsSendDataOutFromAFileAndCountLargeDataIn) {
  const std::string dataFile = PathOf("out.bin");
  // 5000 bytes of 'w' for --out. The temporary ofstream is flushed and closed at the end of the
  // statement.
  std::ofstream(dataFile, std::ios::binary) << std::string(5000, 'w');
  Bytes connect;
  std::vector<ReceivedCommand> commands;
  FakeServer server(faketest::ServeCommands(&connect, [&](const ReceivedCommand& command) {
    commands.push_back(command);
    // 0x1A is answered with as many bytes as its header's cbDataIn asks for (600, from --in).
    // Every other command gets only a status: 00h for 0x2A, 7Fh otherwise.
    if (command.cdb[0] == 0x1A) return DataInReply(Bytes(Le32(command.header, 24), 0x11));
    return WireReply(kStatus, {command.cdb[0] == 0x2A ? std::uint8_t{0x00} : std::uint8_t{0x7F}});
  }));
  // CDB hex may be spaced or run together, as in 1a003f0020.
  const ProbeRun run = Run(Connection(server) + std::vector<std::string>{
      "cdb", "2a 00 00 00 00 05 00 00 01 00", "--out", dataFile,
      "cdb", "1a003f0020", "--in", "600",
      "cdb", "00 00 00 00 00 00"});
  EXPECT_EQ(server.Finish(), "");

  // The 600 bytes are counted but not dumped. Status 7Fh prints with no name and makes the run
  // exit 1.
  EXPECT_EQ(run.out,
            "CDB: 2a 00 00 00 00 05 00 00 01 00\n"
            "status: 00h GOOD\n"
            "\n"
            "CDB: 1a 00 3f 00 20\n"
            "status: 00h GOOD\n"
            "data-in: 600 bytes (not shown)\n"
            "\n"
            "CDB: 00 00 00 00 00 00\n"
            "status: 7fh\n");
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].dataOut, Bytes(5000, 'w'));
  // The data-out command's ScsiFlags is 0x08, with neither execute bit set, so ReadCommand
  // collects the file from data-out messages.
  EXPECT_EQ(commands[0].header[63], 0x08);
  // --in 600 becomes cbDataIn at header offset 24.
  EXPECT_EQ(Le32(commands[1].header, 24), 600u);
}

// Each usage error exits 2 and prints nothing on stdout. On stderr it writes the reason, then the
// same usage text that --help prints on stdout.
TEST_F(ProbeCli, UsageErrorsExitTwoWithTheReasonAndTheUsage) {
  const ProbeRun help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  ASSERT_TRUE(help.out.starts_with("usage: tamsin-probe [--host H] [--port P]")) << help.out;

  // Options are taken only before the first command, so in tur --port 1 the --port is an unknown
  // command. Offset 3 in "12 0" points at the lone final digit. The READ(10) range must end within
  // 32-bit LBAs, and a 17-byte CDB is too long.
  const std::pair<std::vector<std::string>, std::string> kCases[] = {
      {{}, "missing COMMAND"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"tur", "--port", "1"}, "unknown command --port"},
      {{"--colour", "x", "tur"}, "unknown option --colour"},
      {{"--port"}, "missing value of --port"},
      {{"--port", "70000", "tur"}, "--port must be a number from 1 to 65535, not \"70000\""},
      {{"--timeout", "0", "tur"}, "--timeout must be a number from 1 to 86400, not \"0\""},
      {{"--vendor", "TOOLONGVENDOR", "tur"}, "--vendor takes at most 8 characters"},
      {{"inquiry", "300"}, "ALLOC must be a number from 0 to 255, not \"300\""},
      {{"read", "0", "0", "f"}, "BLOCKS must be a number from 1 to 4294967295, not \"0\""},
      {{"read", "4294967295", "2", "f"}, "the range ends beyond the last READ(10) LBA"},
      {{"read", "0", "5"}, "missing OUTFILE"},
      {{"cdb", "12 0"}, "bad hex at offset 3 of \"12 0\""},
      {{"cdb", "00112233445566778899aabbccddeeff00"}, "a CDB has 1 to 16 bytes"},
  };
  for (const auto& [args, reason] : kCases) {
    const ProbeRun run = Run(args);
    EXPECT_EQ(run.exitCode, 2) << reason;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tamsin-probe: " + reason + "\n" + help.out);
  }
}

// A refused connect and a server that closes mid-run both exit 3 with a single line on stderr.
TEST_F(ProbeCli, ConnectionAndProtocolFailuresExitThreeWithOneLine) {
  const std::uint16_t port = faketest::UnusedPort();
  // The refused message gives host:port, the failing call and the system's error text.
  const ProbeRun refused = Run({"--port", std::to_string(port), "tur"});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tamsin-probe: 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused\n");

  Bytes connect;
  // Throwing ends the script. The connection's destructor closes it before any reply, and Finish
  // returns the exception text.
  FakeServer server(faketest::ServeCommands(&connect, [](const ReceivedCommand&) -> Bytes {
    throw std::runtime_error("closing");  // ends the script, which closes the connection
  }));
  const ProbeRun closed = Run(Connection(server) + std::vector<std::string>{"inquiry", "tur"});
  EXPECT_EQ(server.Finish(), "closing");
  EXPECT_EQ(closed.exitCode, 3);
  // The INQUIRY line is printed before the reply is awaited, and no line for tur follows the loss.
  EXPECT_EQ(closed.out, "INQUIRY: 12 00 00 00 24 00\n");
  EXPECT_EQ(closed.err, "tamsin-probe: connection closed by the server\n");
}

TEST_F(ProbeCli, ShowsProgressOnlyWhenStandardErrorIsATerminal) {
  Bytes connect;
  FakeMedium medium{1000};
  FakeServer server(faketest::ServeCommands(&connect, [&](const ReceivedCommand& c) { return medium.Answer(c); }));
  // Passing true puts standard error on a terminal, where the read shows a progress line redrawn
  // after each '\r'.
  const ProbeRun run = Run(Connection(server) + std::vector<std::string>{"read", "0", "200", PathOf("p.bin")}, true);
  EXPECT_EQ(server.Finish(), "");

  EXPECT_EQ(run.exitCode, 0);
  // The terminal turns the final \n into \r\n.
  ASSERT_TRUE(run.err.starts_with("\r") && run.err.ends_with("\r\n")) << run.err;
  std::vector<std::string> redraws;
  // Dropping the leading '\r' and the final '\r\n' leaves the redraws separated by '\r'.
  std::stringstream lines(run.err.substr(1, run.err.size() - 3));
  for (std::string line; std::getline(lines, line, '\r');) redraws.push_back(line);
  for (const std::string& redraw : redraws) {
    unsigned long long done = 0, total = 0;
    double rate = -1;
    int end = 0;
    // %n stores how much was matched. If scanning stops early, end stays 0 and the whole line is
    // compared with the three trailing spaces, so a malformed line fails.
    std::sscanf(redraw.c_str(), "read %llu of %llu bytes, %lf MB/s%n", &done, &total, &rate, &end);
    EXPECT_EQ(redraw.substr(end), "   ") << redraw;
    // Every redraw reports a total of 200 × 2048 = 409600 bytes.
    EXPECT_EQ(total, 409600u);
    EXPECT_GT(rate, 0);
  }
  // The last redraw reports the full count.
  EXPECT_TRUE(redraws.back().starts_with("read 409600 of 409600 bytes, ")) << redraws.back();
}

}  // namespace
