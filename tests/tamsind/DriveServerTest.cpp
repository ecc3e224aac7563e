// The real tamsind with drives: the failure lines of drives that cannot be opened,
// the -drive option, and loop devices served as DASD, pass-through and floppy drives.
#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "LoopDevice.h"
#include "ServerFixture.h"

namespace tamsintest {
namespace {

// A node that exists but is no block device ends start-up with "/00000001". An unmapped letter or
// a missing node ends it with "/00000002".
TEST(DriveServerTest, DriveThatCannotBeOpenedEndsStartUp) {
  const TempFile file(Bytes(4096, 0));
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"-drive", "E:/dev/null", "-cdrom", "\\\\.\\E:"}, "?Ee0000002/00000001\n"},
      {{"-drive", "E:" + file.path(), "-dasd", "\\\\.\\E:"}, "?Ee0000002/00000001\n"},
      {{"-cdrom", "\\\\.\\E:"}, "?Ee0000002/00000002\n"},
      {{"-drive", "A:/dev/no-such-node", "-floppy", "\\\\.\\A:"}, "?Ee0000002/00000002\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    const RunResult result = RunToEnd(c.arguments);
    // Each failure ends the process with exit code 1, printing the banner and then the failure
    // line.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, Banner() + c.line);
  }
}

// A malformed -drive value gives exit code 2 and prints nothing after the banner.
TEST(DriveServerTest, MalformedDriveOptionIsAUsageError) {
  for (const char* value : {"E", "E:dev/sr0", "7:/dev/sr0"}) {
    SCOPED_TRACE(value);
    const RunResult result = RunToEnd({"-drive", value, "-port", "1"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, Banner());
  }
}

class LoopServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    loop_ = LoopDevice::Attach(image_, why);
    if (!loop_) GTEST_SKIP() << why;
  }
  // The loop device holds 256 blocks of 512 bytes whose bytes show their offset.
  const Bytes image_ = PatternImage(256, 512);
  std::unique_ptr<LoopDevice> loop_;
};

TEST_F(LoopServerTest, ServesABlockDeviceAsDasd) {
  RunningServer server({"-drive", "E:" + loop_->node(), "-dasd", "\\\\.\\E:"});
  ASSERT_TRUE(server.listening()) << server.process().Output();
  auto client = server.Connect();
  const auto capacity = client->Execute(CommandOf(tamsinprobe::ReadCapacityCdb(), 8));
  EXPECT_EQ(capacity.dataIn, (Bytes{0x00, 0x03, 0xD7, 0xFF, 0x00, 0x00, 0x02, 0x00}));
  // Block 16 of 512 bytes starts at byte 8192, and 8 blocks come to 4096 bytes.
  const auto read = client->Execute(CommandOf(tamsinprobe::Read10Cdb(16, 8), 4096));
  EXPECT_EQ(read.status, 0x00);
  EXPECT_EQ(read.dataIn, Slice(image_, 8192, 4096));
  // Block 255 is the last one, so a read of 2 blocks from it runs past the end and is answered
  // with an error status and sense.
  const auto beyond = client->Execute(CommandOf(tamsinprobe::Read10Cdb(255, 2), 1024));
  EXPECT_EQ(beyond.status, 0x02);
  EXPECT_EQ(beyond.sense, FixedSense(0x70, 0x03, 0x11, 0x00));

  tamsinprobe::Command write = CommandOf(tamsinprobe::Write10Cdb(10, 2), 0);
  write.dataOut = Bytes(1024, 0x9E);
  EXPECT_EQ(client->Execute(write).status, 0x00);
  // The file is read only after the client has gone and the server has stopped, so the write of
  // blocks 10 and 11 (bytes 5120 to 6143) has finished.
  client.reset();
  server.process().Stop();
  EXPECT_EQ(Slice(FileBytes(loop_->file()), 5120, 1024), Bytes(1024, 0x9E));
}

TEST_F(LoopServerTest, ServesABlockDeviceAsPassThroughAndHoldsItExclusively) {
  RunningServer server({"-hdd", loop_->node()});
  ASSERT_TRUE(server.listening()) << server.process().Output();
  auto client = server.Connect();
  // No SCSI layer behind a loop device: the command cannot reach a drive.
  const auto inquiry = client->Execute(CommandOf(tamsinprobe::InquiryCdb(), 36));
  EXPECT_EQ(inquiry.status, 0x02);
  EXPECT_TRUE(inquiry.dataIn.empty());
  EXPECT_EQ(inquiry.sense, FixedSense(0xF0, 0x02, 0x04, 0x00));
  // Here a block is 2048 bytes, so block 3 starts at byte 6144, and 2 blocks come to 4096 bytes.
  const auto read = client->Execute(CommandOf(tamsinprobe::Read10Cdb(3, 2), 4096));
  EXPECT_EQ(read.status, 0x00);
  EXPECT_EQ(read.dataIn, Slice(image_, 3 * 2048, 4096));

  // A second server on the same node fails at start-up, because the first one still holds the
  // node.
  const RunResult second = RunToEnd({"-dasd", loop_->node(), "-port", std::to_string(FreePort())});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.output, Banner() + "?Ee0000002/00000020\n");
}

// A loop device cannot answer a medium check, so the floppy device reports that no diskette is
// present.
TEST_F(LoopServerTest, FloppyNodeWithoutMediumCheckReportsNoDiskette) {
  RunningServer server({"-floppy", loop_->node()});
  ASSERT_TRUE(server.listening()) << server.process().Output();
  auto client = server.Connect();
  const auto tur = client->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0));
  EXPECT_EQ(tur.status, 0x02);
  EXPECT_EQ(tur.sense, FixedSense(0xF0, 0x02, 0x3A, 0x00));
}

}  // namespace
}  // namespace tamsintest
