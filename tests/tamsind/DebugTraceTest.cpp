// The -debug trace of real exchanges, byte for byte (buffer addresses masked).
#include <gtest/gtest.h>

#include <regex>

#include "DeviceTestSupport.h"
#include "ServerFixture.h"

using namespace tamsintest;

namespace {

// Replaces the per-run buffer addresses, "@" with 8 hex digits and "address 0x…", with fixed text.
// The "*" marks are dropped because their count depends on timing.
std::string Masked(std::string text) {
  text = std::regex_replace(text, std::regex("@[0-9a-f]{8}"), "@ADDR");
  text = std::regex_replace(text, std::regex("address 0x[0-9a-f]+"), "address 0xADDR");
  std::erase(text, '*');  // idle marks, whenever a second passes
  return text;
}

TEST(DebugTrace, ConnectHeaderThenEachCommandFromHeaderToSeparator) {
  TempFile image(PatternImage(4, 2048));
  RunningServer server({"-debug", "-iso", image.path()});
  ASSERT_TRUE(server.listening());
  tamsinprobe::ConnectRequest connect;
  // Distinct values, so each appears in the header dump: 0x0A00000B as "0a00000b", and port 0x170D
  // as "170d".
  connect.dwIpAddress = 0x0A00000B;
  connect.bShareIndex1 = 1;
  connect.wPortNumber = 0x170D;
  connect.abVendorId = {'V', 'e', 'n', 'd', 'o', 'r', ' ', ' '};
  auto client = server.Connect(connect);

  auto inquiry = CommandOf(tamsinprobe::InquiryCdb(36), 36);
  // Shows up in the dump as "dwRequestContext: 77".
  inquiry.requestContext = 0x77;
  client->Execute(inquiry);
  // This command is answered with sense data and status 2, so the second dump shows the sense path
  // instead of data in.
  client->Execute(CommandOf({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0x10, 0}, 16));
  client->Close();
  // Waiting for the client's end line makes sure the whole trace has been printed before it is
  // read.
  ASSERT_TRUE(server.ClientEnded("e0000010", 0));

  // A line of 65 dashes closes each command's dump.
  const std::string separator(65, '-');
  const std::string expected =
      "CONNECT header: 1048\n"
      "\tIP address = 0a00000b, share index 1 = 01, share index 2 = 00\n"
      "\tPort number = 170d, path 1 length = 00, path 2 length = 00\n"
      "StorageCacheHeader received: \n"
      "\tcbUsed: 6\n\tdwSequence: 0\n\tdwRequestContext: 77\n\tdwBlockNumber: 0\n"
      "\tcbDataIn: 24\n\tcbDataOut: 0\n\tcTimeoutSeconds: 1e\n"
      "\tOwned by/Func/Stage/DevIndex 0 0 0 0\n"
      "\tTarget/LUN/CacheFlags/ScsiFlags 0 0 0 4\n\n"
      "Sending data in (target to host)...36 bytes (decimal).\n"
      "Sending 36 bytes of data from address 0xADDR\n\n"
      "Sending status...0\n"
      "CDB: @ADDR, 0006 bytes\n"
      "12 00 00 00 24 00 .. .. .. .. .. .. .. .. .. ..  - ....$...........\n"
      "DataOut: @ADDR, 0000 bytes\n"
      "DataIn: @ADDR, 0024/0024 bytes\n"
      "05 80 00 32 1f 00 00 00 56 65 6e 64 6f 72 20 20  - ...2....Vendor  \n"
      "52 65 6d 6f 74 65 20 49 73 6f 20 43 44 52 4f 4d  - Remote Iso CDROM\n"
      "31 2e 30 30 .. .. .. .. .. .. .. .. .. .. .. ..  - 1.00............\n"
      "Sense: @ADDR, 0000/0012 bytes\n"
      "Status: @ADDR, 0001 bytes\n"
      "00 .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..  - ................\n"
      "Timeout: 30 seconds\n"
      "Flags: 1\n" +
      separator + "\n" +
      "StorageCacheHeader received: \n"
      "\tcbUsed: a\n\tdwSequence: 0\n\tdwRequestContext: 0\n\tdwBlockNumber: 0\n"
      "\tcbDataIn: 10\n\tcbDataOut: 0\n\tcTimeoutSeconds: 1e\n"
      "\tOwned by/Func/Stage/DevIndex 0 0 0 0\n"
      "\tTarget/LUN/CacheFlags/ScsiFlags 0 0 0 4\n\n"
      "Sending sense data...\n"
      "Sending status...2\n"
      "CDB: @ADDR, 000a bytes\n"
      "5a 00 3f 00 00 00 00 00 10 00 .. .. .. .. .. ..  - Z.?.............\n"
      "DataOut: @ADDR, 0000 bytes\n"
      "DataIn: @ADDR, 0000/0010 bytes\n"
      "Sense: @ADDR, 0012/0012 bytes\n"
      "70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00  - p........... ...\n"
      "00 00 .. .. .. .. .. .. .. .. .. .. .. .. .. ..  - ................\n"
      "Status: @ADDR, 0001 bytes\n"
      "02 .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..  - ................\n"
      "Timeout: 30 seconds\n"
      "Flags: 1\n" +
      separator + "\n" +
      "StorageCacheHeader received: \n";
  const std::string& output = server.process().Output();
  // Only the output after the listening line is compared, so the banner and start-up lines do not
  // matter.
  const std::string afterStart = output.substr(output.find(server.ListeningLine()) + server.ListeningLine().size());
  // The closed connection fails while its next header is read: the dump of that
  // header never comes, the client line does.
  const std::string masked = Masked(afterStart);
  // expected.size() - 30 leaves the final "StorageCacheHeader received: \n" line, 30 characters
  // long, out of the comparison.
  EXPECT_EQ(masked.substr(0, masked.find("\nEe0000010-0.\n")), expected.substr(0, expected.size() - 30));
}

}  // namespace

namespace {

// Data produced for a command whose direction is not data in is announced, but no
// chunk goes out.
TEST(DebugTrace, DataInOfAnotherDirectionIsAnnouncedButNotSent) {
  TempFile image(PatternImage(4, 2048));
  RunningServer server({"-debug", "-iso", image.path()});
  ASSERT_TRUE(server.listening());
  auto client = server.Connect();
  auto command = CommandOf(tamsinprobe::InquiryCdb(36), 36);
  // 0x20 replaces the flags value 4 used in the first test, giving a direction other than data in.
  command.scsiFlags = 0x20;
  // The client still gets exactly one message back.
  EXPECT_EQ(client->Execute(command).messages.size(), 1u);
  EXPECT_TRUE(server.process().WaitForOutput(
      "\tTarget/LUN/CacheFlags/ScsiFlags 0 0 0 20\n\n"
      "Sending data in (target to host)...36 bytes (decimal).\n\n"
      "Sending status...0\n"
      "CDB: @"));
  // No "bytes of data from address" line appears, because no chunk of data is sent.
  EXPECT_EQ(server.process().Output().find("bytes of data from address"), std::string::npos);
}

}  // namespace
