// PassThroughDevice on a scripted drive: commands reach the drive as sent, the
// drive's answers come back unchanged, the first good command after a medium
// arrives carries NOT READY sense once, and READ(10)/WRITE(10) go straight to the
// drive at the inferred block size.
#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "ScriptedDrive.h"
#include "tamsind/devices/PassThroughDevice.h"

namespace tamsintest {
namespace {

using platform::MediumCheck;
using tamsind::PassThroughDevice;

// GET EVENT STATUS NOTIFICATION in polled form with class mask 10h; kNotReady is the sense that
// announces a medium's arrival on the first good command.
const Bytes kInquiry = {0x12, 0, 0, 0, 36, 0};
const Bytes kEventStatus = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
const Bytes kNotReady = FixedSense(0xF0, 0x02, 0x04, 0x00);

class PassThroughDeviceTest : public ::testing::Test {
 protected:
  // The scripted drive starts with 512 blocks of 512 bytes and answers every pass-through command
  // GOOD with driveInquiry_ unless an answer is queued.
  PassThroughDeviceTest() : drive_(PatternImage(512, 512)), device_(drive_, "/dev/sr0") {
    drive_.SetSteadyAnswer({true, 0x00, {}, driveInquiry_});
  }

  // Takes the report of the medium that was in the drive at start-up.
  void Settle() { ASSERT_EQ(RunCommand(device_, kInquiry, 36).sense, kNotReady); }

  const Bytes driveInquiry_ = PatternImage(1, 36);
  ScriptedDrive drive_;
  PassThroughDevice device_;
};

// The first INQUIRY reaches the drive as sent, with the request's 7-second timeout, and comes back
// with the drive's data, GOOD status and the arrival sense; the second carries no sense. Two
// commands reached the drive, opened once.
TEST_F(PassThroughDeviceTest, ForwardsTheCommandAndReportsTheArrivalOnce) {
  const Outcome first = RunCommand(device_, kInquiry, 36, {}, [](tamsind::ScsiRequest& r) { r.cTimeoutSeconds = 7; });
  EXPECT_TRUE(first.answered);
  EXPECT_EQ(first.status, 0x00);
  EXPECT_EQ(first.data, driveInquiry_);
  EXPECT_EQ(first.sense, kNotReady);
  const Outcome second = RunCommand(device_, kInquiry, 36);
  EXPECT_EQ(second.data, driveInquiry_);
  EXPECT_TRUE(second.sense.empty());

  const auto commands = drive_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].cdb, kInquiry);
  EXPECT_EQ(commands[0].direction, platform::kPassThroughDataIn);
  EXPECT_EQ(commands[0].length, 36u);
  EXPECT_EQ(commands[0].timeoutSeconds, 7u);
  EXPECT_EQ(drive_.OpenedPaths(), std::vector<std::string>{"/dev/sr0"});
}

// GET EVENT STATUS NOTIFICATION never takes the pending arrival, so after two of them the next
// TEST UNIT READY still carries it.
TEST_F(PassThroughDeviceTest, EventStatusNotificationNeverCarriesTheArrival) {
  EXPECT_TRUE(RunCommand(device_, kEventStatus, 8).sense.empty());
  EXPECT_TRUE(RunCommand(device_, kEventStatus, 8).sense.empty());
  EXPECT_EQ(RunCommand(device_, {0x00, 0, 0, 0, 0, 0}, 0).sense, kNotReady);
}

// A CHECK CONDITION from the drive keeps the drive's own sense, response code 70h, instead of the
// arrival sense.
TEST_F(PassThroughDeviceTest, DrivesCheckConditionKeepsItsOwnSense) {
  const Bytes driveSense = FixedSense(0x70, 0x05, 0x24, 0x00);
  drive_.QueueAnswer({true, 0x02, driveSense, {}});
  const Outcome refused = RunCommand(device_, {0x1B, 0, 0, 0, 2, 0}, 0);
  EXPECT_EQ(refused.status, 0x02);
  EXPECT_EQ(refused.sense, driveSense);
  // The arrival is still unreported, so the next good command carries it.
  EXPECT_EQ(RunCommand(device_, kInquiry, 36).sense, kNotReady);
}

// After Settle the first recorded command is its INQUIRY; MODE SELECT(10) goes out data-out with
// its 8 parameter bytes, and an empty CDB is passed on too.
TEST_F(PassThroughDeviceTest, DataOutAndCommandsWithoutCdbReachTheDrive) {
  Settle();
  const Bytes parameters = {0x00, 0x06, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
  const Outcome select = RunCommand(device_, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0}, 0, parameters);
  EXPECT_EQ(select.status, 0x00);
  EXPECT_TRUE(RunCommand(device_, {}, 0).answered);
  const auto commands = drive_.Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1].direction, platform::kPassThroughDataOut);
  EXPECT_EQ(commands[1].length, 8u);
  EXPECT_EQ(commands[1].dataOut, parameters);
  EXPECT_TRUE(commands[2].cdb.empty());
}

// When the scripted answer is marked undelivered, the command counts as unanswered, yet CHECK
// CONDITION and NOT READY sense are still written and no data comes back.
TEST_F(PassThroughDeviceTest, UndeliveredCommandIsNotReady) {
  drive_.QueueAnswer({false, 0, {}, {}});
  const Outcome o = RunCommand(device_, kInquiry, 36);
  EXPECT_FALSE(o.answered);
  EXPECT_EQ(o.status, 0x02);
  EXPECT_TRUE(o.data.empty());
  EXPECT_EQ(o.sense, kNotReady);
}

// The request is refused with INVALID FIELD sense before anything is sent, so the drive records no
// command.
TEST_F(PassThroughDeviceTest, TransferBeyondTheAreaIsRefusedBeforeTheDrive) {
  const Outcome o = RunCommand(device_, {0x3C, 0, 0, 0, 0, 0, 0x03, 0x10, 0, 0}, 200000);
  EXPECT_EQ(o.status, 0x02);
  EXPECT_EQ(o.sense, FixedSense(0xF0, 0x05, 0x24, 0x00));
  EXPECT_TRUE(drive_.Commands().empty());
}

// READ(10) at LBA 100 is served by ReadAt at offset 100 × 2048 = 204800, so 2048 bytes per block
// are used; no medium check and no pass-through command are made. A zero-block read is GOOD with
// no data and no ReadAt.
TEST_F(PassThroughDeviceTest, ReadGoesStraightToTheDriveAtTheInferredBlockSize) {
  const int checks = drive_.ChecksMade();
  const Outcome o = RunCommand(device_, Cdb10(0x28, 100, 2), 4096);
  EXPECT_EQ(o.status, 0x00);
  EXPECT_EQ(o.data, Slice(PatternImage(512, 512), 204800, 4096));
  EXPECT_TRUE(o.sense.empty());
  ASSERT_EQ(drive_.Reads().size(), 1u);
  EXPECT_EQ(drive_.Reads()[0].offset, 204800u);
  EXPECT_EQ(drive_.ChecksMade(), checks);  // no medium poll
  EXPECT_TRUE(drive_.Commands().empty());

  const Outcome empty = RunCommand(device_, Cdb10(0x28, 100, 0), 4096);
  EXPECT_EQ(empty.status, 0x00);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(drive_.Reads().size(), 1u);
}

// When ReadAt fails, the answer is CHECK CONDITION with NOT READY sense, while the data count
// still shows the 2048 bytes asked for.
TEST_F(PassThroughDeviceTest, FailedReadIsNotReady) {
  drive_.SetReadFails(true);
  const Outcome o = RunCommand(device_, Cdb10(0x28, 0, 1), 2048);
  EXPECT_EQ(o.status, 0x02);
  EXPECT_EQ(o.data.size(), 2048u);
  EXPECT_EQ(o.sense, kNotReady);
}

// WRITE(10) at LBA 3 lands at 3 × 2048 = 6144 on the scripted disk; a failing write answers sense
// key 03h with ASC 0Ch.
TEST_F(PassThroughDeviceTest, WriteUsesTheInferredBlockSizeAndReportsFailures) {
  const Outcome o = RunCommand(device_, Cdb10(0x2A, 3, 2), 0, Bytes(4096, 0x77));
  EXPECT_EQ(o.status, 0x00);
  EXPECT_EQ(drive_.Writes().at(0).offset, 6144u);
  EXPECT_EQ(Slice(drive_.Disk(), 6144, 4096), Bytes(4096, 0x77));
  drive_.SetWriteFails(true);
  const Outcome failed = RunCommand(device_, Cdb10(0x2A, 3, 2), 0, Bytes(4096, 0x77));
  EXPECT_EQ(failed.status, 0x02);
  EXPECT_EQ(failed.sense, FixedSense(0xF0, 0x03, 0x0C, 0x00));
}

// Once checks find no medium, INQUIRY is GOOD with no sense and the device reports the medium
// absent and changed; when it returns, one NOT READY arrival sense goes out and the next command
// is clean.
TEST_F(PassThroughDeviceTest, RemovalAndArrivalAreReportedOnce) {
  Settle();
  drive_.SetSteadyCheck(MediumCheck::kFailed);
  const Outcome empty = RunCommand(device_, kInquiry, 36);
  EXPECT_EQ(empty.status, 0x00);
  EXPECT_TRUE(empty.sense.empty());
  EXPECT_FALSE(device_.IsMediumPresent());
  EXPECT_TRUE(device_.IsMediumChanged());
  drive_.SetSteadyCheck(MediumCheck::kPresent);
  EXPECT_EQ(RunCommand(device_, kInquiry, 36).sense, kNotReady);
  EXPECT_TRUE(RunCommand(device_, kInquiry, 36).sense.empty());
}

// A kChanged check, with a medium present before and after, reopens the drive at the same path
// without reporting anything; the reopened drive keeps answering, three commands in all.
TEST_F(PassThroughDeviceTest, MediaChangeReopensTheDrive) {
  Settle();
  drive_.QueueChecks({MediumCheck::kChanged});
  EXPECT_TRUE(RunCommand(device_, kInquiry, 36).sense.empty());  // present before and after
  EXPECT_EQ(drive_.OpenedPaths(), (std::vector<std::string>{"/dev/sr0", "/dev/sr0"}));
  EXPECT_EQ(RunCommand(device_, kInquiry, 36).data, driveInquiry_);
  EXPECT_EQ(drive_.Commands().size(), 3u);
}

}  // namespace
}  // namespace tamsintest
