// DasdDevice on a scripted drive: constant answers byte for byte, the refusals in
// its 70h sense form, and reads and writes at the right drive offsets.
#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "ScriptedDrive.h"
#include "tamsind/devices/DasdDevice.h"

namespace tamsintest {
namespace {

using tamsind::DasdDevice;

// 64 blocks of 512 bytes, 32768 bytes in all. The capacity the device reports is far larger, so
// reads between the image's end and that capacity pass the range check and fail at the drive.
constexpr std::size_t kDiskBlocks = 64;

class DasdDeviceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so vendor_ and drive_ already exist when device_ is
  // given them.
  DasdDeviceTest() : drive_(PatternImage(kDiskBlocks, 512)), device_(drive_, "/dev/sdz", vendor_) {}

  tamsind::InquiryVendor vendor_{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  ScriptedDrive drive_;
  DasdDevice device_;
};

TEST_F(DasdDeviceTest, AnswersGoodWithExactBytes) {
  Bytes inquiry = {0x00, 0x80, 0x01, 0x01, 0x1F, 0x00, 0x00, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  for (char c : std::string("Remote DASD     1.00")) inquiry.push_back(static_cast<std::uint8_t>(c));
  ExpectGoodAnswers(device_, {
      {"TEST UNIT READY", {0x00, 0, 0, 0, 0, 0}, 0, {}},
      {"INQUIRY", {0x12, 0, 0, 0, 36, 0}, 36, inquiry},
      {"READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, {0x00, 0x03, 0xD7, 0xFF, 0x00, 0x00, 0x02, 0x00}},
      {"REQUEST SENSE", {0x03, 0, 0, 0, 18, 0}, 18, FixedSense(0x70, 0x00, 0x00, 0x00)},
      {"PREVENT ALLOW MEDIUM REMOVAL, allow", {0x1E, 0, 0, 0, 0x00, 0}, 0, {}},
  });
  // The constant answers must not touch the drive: no reads and no checks.
  EXPECT_TRUE(drive_.Reads().empty());
  EXPECT_EQ(drive_.ChecksMade(), 0);
}

TEST_F(DasdDeviceTest, ModeSenseAllPagesCarriesTheWholeAllocation) {
  // Page code 3Fh asks for all pages. The answer fills the whole 192-byte allocation: the first 16
  // bytes as given, the rest zero.
  const Outcome o = RunCommand(device_, {0x1A, 0, 0x3F, 0, 192, 0}, 192);
  EXPECT_EQ(o.status, 0x00);
  Bytes expected = {0x23, 0x00, 0x00, 0x00, 0x05, 0x1E, 0x13, 0x88, 0x08, 0x20, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  expected.resize(192, 0x00);
  EXPECT_EQ(o.data, expected);
  EXPECT_TRUE(o.sense.empty());
}

TEST_F(DasdDeviceTest, RefusesWithCheckConditionInItsSenseForm) {
  const struct {
    const char* name;
    Bytes cdb;
    std::uint32_t allocation;
    Bytes sense;
  } cases[] = {
      {"MODE SENSE page 05h", {0x1A, 0, 0x05, 0, 192, 0}, 192, FixedSense(0x70, 0x05, 0x24, 0x00)},
      {"MODE SENSE changeable values", {0x1A, 0, 0x7F, 0, 192, 0}, 192, FixedSense(0x70, 0x05, 0x24, 0x00)},
      {"PREVENT removal", {0x1E, 0, 0, 0, 0x01, 0}, 0, FixedSense(0x70, 0x05, 0x24, 0x00)},
      {"READ FORMAT CAPACITIES", {0x23, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, FixedSense(0x70, 0x00, 0x00, 0x00)},
      {"READ at the capacity", Cdb10(0x28, 251904, 1), 512, FixedSense(0x70, 0x05, 0x21, 0x00)},
      {"READ across the capacity", Cdb10(0x28, 251903, 2), 1024, FixedSense(0x70, 0x05, 0x21, 0x00)},
      {"READ beyond the allocation", Cdb10(0x28, 0, 2), 512, FixedSense(0x70, 0x05, 0x24, 0x00)},
      {"READ past the drive's end", Cdb10(0x28, kDiskBlocks - 1, 2), 1024, FixedSense(0x70, 0x03, 0x11, 0x00)},
  };
  // Every refusal is answered with status 02h, no data and the expected sense bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunCommand(device_, c.cdb, c.allocation);
    EXPECT_TRUE(o.answered);
    EXPECT_EQ(o.status, 0x02);
    EXPECT_TRUE(o.data.empty());
    EXPECT_EQ(o.sense, c.sense);
  }
}

TEST_F(DasdDeviceTest, ReadsBlocksAtTheirOffset) {
  const Outcome o = RunCommand(device_, Cdb10(0x28, 16, 8), 4096);
  EXPECT_EQ(o.status, 0x00);
  // Block 16 at 512 bytes is offset 8192, and 8 blocks are 4096 bytes; both are read in a single
  // drive read.
  EXPECT_EQ(o.data, Slice(PatternImage(kDiskBlocks, 512), 8192, 4096));
  ASSERT_EQ(drive_.Reads().size(), 1u);
  EXPECT_EQ(drive_.Reads()[0].offset, 8192u);
  EXPECT_EQ(drive_.Reads()[0].size, 4096u);
}

TEST_F(DasdDeviceTest, FailedReadIsUnrecoveredReadError) {
  drive_.SetReadFails(true);
  const Outcome o = RunCommand(device_, Cdb10(0x28, 0, 1), 512);
  EXPECT_EQ(o.status, 0x02);
  EXPECT_TRUE(o.data.empty());
  EXPECT_EQ(o.sense, FixedSense(0x70, 0x03, 0x11, 0x00));
}

// The block size is the data size divided by the block count. 1024 / 2 = 512 puts block 10 at
// 5120; 1000 / 3 truncates to 333, putting block 4 at 1332.
TEST_F(DasdDeviceTest, WritesWithTheInferredBlockSize) {
  const struct {
    std::uint32_t lba;
    std::uint16_t blocks;
    std::size_t bytes;
    std::uint64_t offset;
  } cases[] = {
      {10, 2, 1024, 5120},
      {4, 3, 1000, 4 * 333},  // the block size is truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const Bytes data(c.bytes, 0x6B);
    const Outcome o = RunCommand(device_, Cdb10(0x2A, c.lba, c.blocks), 0, data);
    EXPECT_EQ(o.status, 0x00);
    EXPECT_TRUE(o.sense.empty());
    EXPECT_EQ(drive_.Writes().back().offset, c.offset);
    EXPECT_EQ(Slice(drive_.Disk(), c.offset, c.bytes), data);
  }
  // A block count of 0 gives no block size. Nothing is written, yet the status is still good.
  EXPECT_EQ(RunCommand(device_, Cdb10(0x2A, 1, 0), 0, Bytes(512, 1)).status, 0x00);
  EXPECT_EQ(drive_.Writes().size(), 2u);  // no length, no block size, nothing written
}

TEST_F(DasdDeviceTest, FailedOrShortWriteIsWriteError) {
  // Block 63 plus 2 blocks runs past the 64-block drive and is answered with the same sense as a
  // failed write.
  const Outcome pastEnd = RunCommand(device_, Cdb10(0x2A, kDiskBlocks - 1, 2), 0, Bytes(1024, 1));
  EXPECT_EQ(pastEnd.status, 0x02);
  EXPECT_EQ(pastEnd.sense, FixedSense(0x70, 0x03, 0x0C, 0x00));
  drive_.SetWriteFails(true);
  const Outcome failed = RunCommand(device_, Cdb10(0x2A, 0, 1), 0, Bytes(512, 1));
  EXPECT_EQ(failed.status, 0x02);
  EXPECT_EQ(failed.sense, FixedSense(0x70, 0x03, 0x0C, 0x00));
}

// The first four commands have no handler at all. INQUIRY with an allocation of 35 and READ
// CAPACITY with 7 do have handlers, but those allocations are one short of the 36 and 8 bytes
// answered above, so no answer is written.
TEST_F(DasdDeviceTest, LeavesOtherCommandsUnanswered) {
  const struct {
    Bytes cdb;
    std::uint32_t allocation;
    bool noHandler;
  } cases[] = {
      {{0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, true},
      {{0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, true},
      {{0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, true},
      {{0x1B, 0, 0, 0, 2, 0}, 0, true},  // START STOP UNIT
      {{0x12, 0, 0, 0, 35, 0}, 35, false},
      {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cdb));
    const Outcome o = RunCommand(device_, c.cdb, c.allocation);
    EXPECT_FALSE(o.answered);
    EXPECT_EQ(o.status, kNotWritten);
    EXPECT_EQ(device_.LastCommandHadNoHandler(), c.noHandler);
  }
  // None of these commands reaches the drive.
  EXPECT_TRUE(drive_.Commands().empty());
}

}  // namespace
}  // namespace tamsintest
