// The drive devices behind a real session, where the order of events matters: the
// start-up UNIT ATTENTION, the select loop's poll seeing a removal, the arrival sense
// of a pass-through drive, diskette data through the wire, and the failures that end
// a run (a drive that cannot be reopened, a floppy drive that fails to close).
#include <gtest/gtest.h>

#include <thread>

#include "DisketteDouble.h"
#include "DriveTestSupport.h"
#include "InProcessServer.h"
#include "ScriptedDrive.h"

namespace tamsintest {
namespace {

using tamsinprobe::Command;
using tamsinprobe::CommandReply;

// The sense that announces a new medium, and the sense that a drive is not ready.
const Bytes kUnitAttention = FixedSense(0xF0, 0x06, 0x28, 0x00);
const Bytes kNotReady = FixedSense(0xF0, 0x02, 0x04, 0x00);

// Builds a probe command from a CDB, the data-in allocation and optional data out.
Command CommandOf(Bytes cdb, std::uint32_t cbDataIn, Bytes dataOut = {}) {
  Command c;
  c.cdb = std::move(cdb);
  c.cbDataIn = cbDataIn;
  c.dataOut = std::move(dataOut);
  return c;
}

// The sense message of a reply: one stage-3 message carrying exactly these bytes.
void ExpectSenseMessage(const CommandReply& reply, const Bytes& sense) {
  // The sense message comes just before the last message of the reply, so at least two messages
  // are needed.
  ASSERT_GE(reply.messages.size(), 2u);
  const auto& message = reply.messages[reply.messages.size() - 2];
  EXPECT_EQ(message.header.Stage, tamsinprobe::kStageSense);
  EXPECT_EQ(message.header.CacheFlags, 1);
  EXPECT_EQ(message.payload, sense);
}

class FloppySessionTest : public ::testing::Test {
 protected:
  // The device is created at A: before the server starts. It opens at /dev/fd0 through the default
  // letter map.
  FloppySessionTest() : diskette_(DisketteDouble::NewDiskette()), drive_(diskette_.path()), run_(drive_) {
    run_.server().CreateDevice("\\\\.\\A:", tamsind::kKindFloppy);
    run_.Start();
    client_ = run_.Connect();
  }

  CommandReply TestUnitReady() { return client_->Execute(CommandOf({0x00, 0, 0, 0, 0, 0}, 0)); }

  TempFile diskette_;
  DisketteDouble drive_;
  InProcessServer run_;
  std::unique_ptr<tamsinprobe::ProbeClient> client_;
};

// The first TUR reports the diskette inserted before start-up with the unit-attention sense. The
// second finds nothing to report, so it carries no sense message.
TEST_F(FloppySessionTest, FirstTestUnitReadyReportsTheDisketteOnce) {
  const CommandReply first = TestUnitReady();
  ASSERT_EQ(first.messages.size(), 2u);
  ExpectSenseMessage(first, kUnitAttention);
  EXPECT_EQ(first.status, 0x02);
  const CommandReply second = TestUnitReady();
  ASSERT_EQ(second.messages.size(), 1u);
  EXPECT_EQ(second.status, 0x00);
  // Both commands use the single handle opened at device creation.
  EXPECT_EQ(drive_.OpenedPaths(), std::vector<std::string>{"/dev/fd0"});
}

TEST_F(FloppySessionTest, LoopPollSeesARemovalWhileNoCommandArrives) {
  ASSERT_EQ(TestUnitReady().sense, kUnitAttention);
  ASSERT_EQ(TestUnitReady().status, 0x00);
  drive_.Remove();
  const int checks = drive_.Checks();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits up to 5 seconds until the loop's poll has checked the medium at least twice since the
  // removal.
  while (drive_.Checks() < checks + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(drive_.Checks(), checks + 2);
  // Back in before any command: only the loop's poll can have seen it gone.
  const TempFile other = DisketteDouble::NewDiskette();
  // Inserting raises the change line, so the next command must report the swapped diskette.
  drive_.Insert(other.path());
  const CommandReply afterSwap = TestUnitReady();
  ExpectSenseMessage(afterSwap, kUnitAttention);
  EXPECT_EQ(afterSwap.status, 0x02);
  EXPECT_EQ(TestUnitReady().status, 0x00);
}

// The test's first TUR uses up the start-up unit attention, so the write and read that follow run
// without it.
TEST_F(FloppySessionTest, DisketteReadsAndWritesThroughTheSession) {
  ASSERT_EQ(TestUnitReady().sense, kUnitAttention);
  Bytes blocks(8192);
  // The pattern (i * 13 + 5) differs from the diskette's own pattern, so the write can be seen in
  // the file.
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 13 + 5);
  // WRITE(10) of 16 blocks at LBA 100 lands at file offset 51200 (100 * 512) and covers 8192
  // bytes.
  const CommandReply write = client_->Execute(CommandOf(Cdb10(0x2A, 100, 16), 0, blocks));
  ASSERT_EQ(write.messages.size(), 1u);
  EXPECT_EQ(write.status, 0x00);
  EXPECT_EQ(Slice(FileBytes(diskette_.path()), 100 * 512, blocks.size()), blocks);

  // READ(10) of the same blocks returns the written bytes without sense.
  const CommandReply read = client_->Execute(CommandOf(Cdb10(0x28, 100, 16), 8192));
  EXPECT_EQ(read.status, 0x00);
  EXPECT_EQ(read.dataIn, blocks);
  EXPECT_TRUE(read.sense.empty());
}

TEST_F(FloppySessionTest, DriveThatCannotBeReopenedEndsTheRun) {
  drive_.SetOpenFails(true);
  const TempFile other = DisketteDouble::NewDiskette();
  // With opening set to fail, the reopen that follows the next poll's change fails.
  drive_.Insert(other.path());  // the next poll reports a change and must reopen
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The test waits up to 5 seconds for the failed reopen to end the run.
  while (!run_.Ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(run_.Ended());
  EXPECT_EQ(run_.Failure(), 0xE0000002u);
}

// The run is stopped before the close failure is armed, so only CloseDevices meets the failing
// close.
TEST_F(FloppySessionTest, FailedCloseAfterTheRunRaisesE0000003) {
  ASSERT_EQ(TestUnitReady().sense, kUnitAttention);
  run_.StopAndJoin();
  drive_.SetCloseFails(true);
  try {
    run_.server().CloseDevices();
    FAIL() << "no failure raised";
  } catch (const tamsind::ServerFailure& failure) {
    EXPECT_EQ(failure.code(), 0xE0000003u);
  }
}

class PassThroughSessionTest : public ::testing::Test {
 protected:
  // Every command gets the same answer: delivered, status 0, no sense, and the 36 bytes of
  // driveInquiry_ as data. E is mapped before the CD-ROM device is created, so the device opens at
  // /dev/sr0.
  PassThroughSessionTest() : run_(drive_) {
    drive_.SetSteadyAnswer({true, 0x00, {}, driveInquiry_});
    run_.server().DriveLetters().Assign("E:/dev/sr0");
    run_.server().CreateDevice("\\\\.\\E:", tamsind::kKindCdrom);
    run_.Start();
    client_ = run_.Connect();
  }

  const Bytes driveInquiry_ = PatternImage(1, 36);
  ScriptedDrive drive_;
  InProcessServer run_;
  std::unique_ptr<tamsinprobe::ProbeClient> client_;
};

TEST_F(PassThroughSessionTest, FirstGoodCommandAfterArrivalCarriesNotReadyOnce) {
  // The queued answer serves the first command only: the GET EVENT STATUS NOTIFICATION data is
  // returned as the drive gave it.
  drive_.QueueAnswer({true, 0x00, {}, {0x00, 0x06, 0x04, 0x12, 0x00, 0x02, 0x00, 0x00}});
  const CommandReply event = client_->Execute(CommandOf({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8));
  EXPECT_EQ(event.dataIn, (Bytes{0x00, 0x06, 0x04, 0x12, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_TRUE(event.sense.empty());
  EXPECT_EQ(event.status, 0x00);

  // This INQUIRY is the first good command after the event. It carries its data, a not-ready sense
  // message and status 0, making three messages.
  const CommandReply first = client_->Execute(CommandOf({0x12, 0, 0, 0, 36, 0}, 36));
  ASSERT_EQ(first.messages.size(), 3u);
  EXPECT_EQ(first.messages[0].payload, driveInquiry_);
  ExpectSenseMessage(first, kNotReady);
  EXPECT_EQ(first.status, 0x00);

  // The second INQUIRY has no sense message. The drive received all three commands.
  const CommandReply second = client_->Execute(CommandOf({0x12, 0, 0, 0, 36, 0}, 36));
  ASSERT_EQ(second.messages.size(), 2u);
  EXPECT_EQ(second.dataIn, driveInquiry_);
  EXPECT_EQ(second.status, 0x00);
  EXPECT_EQ(drive_.Commands().size(), 3u);
}

TEST_F(PassThroughSessionTest, UndeliveredCommandIsAnsweredNotReady) {
  // An answer whose first field is false is never delivered to a drive, so the device answers not
  // ready with no data.
  drive_.QueueAnswer({false, 0, {}, {}});
  const CommandReply reply = client_->Execute(CommandOf({0x12, 0, 0, 0, 36, 0}, 36));
  ASSERT_EQ(reply.messages.size(), 2u);
  ExpectSenseMessage(reply, kNotReady);
  EXPECT_EQ(reply.status, 0x02);
  EXPECT_TRUE(reply.dataIn.empty());
}

}  // namespace
}  // namespace tamsintest
