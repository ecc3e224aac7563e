// FloppyDevice on a file-backed diskette double: the answers byte for byte, the
// medium checks that end most commands, and the diskette's data.
#include <gtest/gtest.h>

#include "DisketteDouble.h"
#include "DriveTestSupport.h"
#include "tamsind/core/Failure.h"
#include "tamsind/devices/FloppyDevice.h"

namespace tamsintest {
namespace {

using tamsind::FloppyDevice;

// CDBs shared by the tests: TEST UNIT READY moves no data, REQUEST SENSE allocates 18 bytes and
// INQUIRY 36; the ten-byte READ CAPACITY has no allocation of its own, so each call passes 8.
const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
const Bytes kRequestSense = {0x03, 0, 0, 0, 18, 0};
const Bytes kInquiry = {0x12, 0, 0, 0, 36, 0};
const Bytes kReadCapacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Fixed-format sense built by FixedSense from response code, sense key and ASC/ASCQ; the tests
// expect kUnitAttention after a diskette appears and kNoDiskette while the drive is empty.
const Bytes kUnitAttention = FixedSense(0xF0, 0x06, 0x28, 0x00);
const Bytes kNoDiskette = FixedSense(0xF0, 0x02, 0x3A, 0x00);

class FloppyDeviceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: vendor_ and the diskette file exist before the double
  // opens that file, and before the device, which reaches the drive as /dev/fd0 through the
  // double, is given vendor_.
  FloppyDeviceTest() : diskette_(DisketteDouble::NewDiskette()), drive_(diskette_.path()), device_(drive_, "/dev/fd0", vendor_) {}

  // Takes the one UNIT ATTENTION of start-up, so the next command sees a settled drive.
  void Settle() { ASSERT_EQ(RunCommand(device_, kTestUnitReady, 0).sense, kUnitAttention); }

  tamsind::InquiryVendor vendor_{'V', 'E', 'N', 'D', 'O', 'R', '-', '8'};
  TempFile diskette_;
  DisketteDouble drive_;
  FloppyDevice device_;
};

// A diskette already present at start-up counts as a change: the first TEST UNIT READY answers
// CHECK CONDITION (02h) with UNIT ATTENTION and no data, the second GOOD with no sense, and the
// drive was opened once, at the device's path.
TEST_F(FloppyDeviceTest, DisketteInsertedBeforeStartUpReportsUnitAttentionOnce) {
  const Outcome first = RunCommand(device_, kTestUnitReady, 0);
  EXPECT_TRUE(first.answered);
  EXPECT_EQ(first.status, 0x02);
  EXPECT_EQ(first.sense, kUnitAttention);
  EXPECT_TRUE(first.data.empty());
  const Outcome second = RunCommand(device_, kTestUnitReady, 0);
  EXPECT_EQ(second.status, 0x00);
  EXPECT_TRUE(second.sense.empty());
  EXPECT_EQ(drive_.OpenedPaths(), std::vector<std::string>{"/dev/fd0"});
}

// Settle comes first so the start-up UNIT ATTENTION does not ride on INQUIRY. READ CAPACITY gives
// last LBA 0B3Fh = 2879 and block length 200h = 512, so 2880 blocks; READ FORMAT CAPACITIES gives
// the count itself, 0B40h = 2880.
TEST_F(FloppyDeviceTest, AnswersWithExactBytes) {
  Settle();
  // Eight header bytes, then the eight vendor_ bytes, then the 20-character product and revision
  // text: 36 bytes, matching the allocation.
  Bytes inquiry = {0x00, 0x80, 0x00, 0x02, 0x1F, 0x00, 0x00, 0x00, 'V', 'E', 'N', 'D', 'O', 'R', '-', '8'};
  for (char c : std::string("HalvardVolume FD1.00")) inquiry.push_back(static_cast<std::uint8_t>(c));
  ExpectGoodAnswers(device_, {
      {"INQUIRY", kInquiry, 36, inquiry},
      {"READ CAPACITY", kReadCapacity, 8, {0x00, 0x00, 0x0B, 0x3F, 0x00, 0x00, 0x02, 0x00}},
      {"READ FORMAT CAPACITIES", {0x23, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12,
       {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x0B, 0x40, 0x02, 0x00, 0x02, 0x00}},
      {"MODE SENSE(6)", {0x1A, 0, 0x3F, 0, 192, 0}, 192,
       {0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x18, 0x07, 0x00, 0x77, 0x63, 0x2D, 0x23,
        0x21, 0x00, 0x00, 0xFF, 0x00, 0x80, 0x21, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"REQUEST SENSE", kRequestSense, 18, FixedSense(0xF0, 0x00, 0x00, 0x00)},
  });
}

// With no diskette, medium commands fail with kNoDiskette: READ CAPACITY still fills in the
// 2880-block figures but answers CHECK CONDITION, READ gives no data, REQUEST SENSE returns the
// kept sense as GOOD data, and INQUIRY is still answered in full.
TEST_F(FloppyDeviceTest, EmptyDriveReportsNoDisketteButAnswersInquiry) {
  drive_.Remove();
  const Outcome tur = RunCommand(device_, kTestUnitReady, 0);
  EXPECT_EQ(tur.status, 0x02);
  EXPECT_EQ(tur.sense, kNoDiskette);
  const Outcome capacity = RunCommand(device_, kReadCapacity, 8);
  EXPECT_EQ(capacity.status, 0x02);
  EXPECT_EQ(capacity.data, (Bytes{0x00, 0x00, 0x0B, 0x3F, 0x00, 0x00, 0x02, 0x00}));
  EXPECT_EQ(capacity.sense, kNoDiskette);
  const Outcome read = RunCommand(device_, Cdb10(0x28, 0, 1), 512);
  EXPECT_EQ(read.status, 0x02);
  EXPECT_TRUE(read.data.empty());
  EXPECT_EQ(read.sense, kNoDiskette);
  const Outcome sense = RunCommand(device_, kRequestSense, 18);
  EXPECT_EQ(sense.status, 0x00);
  EXPECT_EQ(sense.data, kNoDiskette);
  const Outcome inquiry = RunCommand(device_, kInquiry, 36);
  EXPECT_EQ(inquiry.status, 0x00);
  EXPECT_EQ(inquiry.data.size(), 36u);
}

// Without Settle, REQUEST SENSE is the first command: it hands over the start-up UNIT ATTENTION as
// its data with GOOD status and no sense of its own, and that uses up the change, so the next TEST
// UNIT READY is GOOD.
TEST_F(FloppyDeviceTest, RequestSenseReturnsTheChangeAndClearsIt) {
  const Outcome sense = RunCommand(device_, kRequestSense, 18);
  EXPECT_EQ(sense.status, 0x00);
  EXPECT_EQ(sense.data, kUnitAttention);
  EXPECT_TRUE(sense.sense.empty());
  EXPECT_EQ(RunCommand(device_, kTestUnitReady, 0).status, 0x00);
}

// A change counts as reported only when its sense reached the host.
TEST_F(FloppyDeviceTest, ChangeStaysUntilItsSenseIsDelivered) {
  // cbStatus 0 leaves no room for a status byte, so nothing is written and no sense goes out; the
  // change must still be pending afterwards.
  const Outcome noStatus = RunCommand(device_, kTestUnitReady, 0, {}, [](tamsind::ScsiRequest& r) { r.cbStatus = 0; });
  EXPECT_EQ(noStatus.status, kNotWritten);
  EXPECT_TRUE(noStatus.sense.empty());
  // A 17-byte sense area is one short of the 18-byte fixed sense: the CHECK CONDITION status is
  // written but the sense is dropped, so the change stays pending and the third TEST UNIT READY
  // delivers it.
  const Outcome smallSense = RunCommand(device_, kTestUnitReady, 0, {}, [](tamsind::ScsiRequest& r) { r.cbSenseAlloc = 17; });
  EXPECT_EQ(smallSense.status, 0x02);
  EXPECT_TRUE(smallSense.sense.empty());
  EXPECT_EQ(RunCommand(device_, kTestUnitReady, 0).sense, kUnitAttention);
}

TEST_F(FloppyDeviceTest, ReadsAndWritesTheDiskette) {
  Settle();
  const Bytes image = PatternImage(kDisketteBlocks, kDisketteBlockSize);
  // LBA 5, three blocks: 3 × 512 = 1536 bytes starting at offset 5 × 512 = 2560.
  const Outcome read = RunCommand(device_, Cdb10(0x28, 5, 3), 1536);
  EXPECT_EQ(read.status, 0x00);
  EXPECT_EQ(read.data, Slice(image, 5 * 512, 1536));

  const Bytes blocks(1024, 0x3C);
  // LBA 2878 and two blocks are the last two of the 2880, so the write ends exactly at the
  // diskette's end; every byte before offset 2878 × 512 must still hold the pattern.
  const Outcome write = RunCommand(device_, Cdb10(0x2A, 2878, 2), 0, blocks);
  EXPECT_EQ(write.status, 0x00);
  EXPECT_TRUE(write.sense.empty());
  const Bytes after = FileBytes(diskette_.path());
  EXPECT_EQ(Slice(after, 2878 * 512, 1024), blocks);
  EXPECT_EQ(Slice(after, 0, 2878 * 512), Slice(image, 0, 2878 * 512));
}

TEST_F(FloppyDeviceTest, FailedReadIsUnrecoveredReadErrorWithoutData) {
  Settle();
  // LBA 2880 starts past the end, 2879 with two blocks runs one block past it, and 00400000h lies
  // far beyond; each answers CHECK CONDITION with key 03h, ASC 11h sense and no data.
  for (std::uint32_t lba : {2880u, 2879u, 0x00400000u}) {
    SCOPED_TRACE(lba);
    const Outcome o = RunCommand(device_, Cdb10(0x28, lba, 2), 1024);
    EXPECT_TRUE(o.answered);
    EXPECT_EQ(o.status, 0x02);
    EXPECT_TRUE(o.data.empty());
    EXPECT_EQ(o.sense, FixedSense(0xF0, 0x03, 0x11, 0x00));
  }
}

TEST_F(FloppyDeviceTest, FailedWriteIsHardwareWriteProtected) {
  Settle();
  // Fourteen bytes of sense, not the 18 of FixedSense, carrying sense key 07h and ASC/ASCQ
  // 27h/01h.
  const Bytes dataProtect14 = {0xF0, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x27, 0x01};
  drive_.SetWriteProtected(true);
  const Outcome write = RunCommand(device_, Cdb10(0x2A, 0, 1), 0, Bytes(512, 0x11));
  EXPECT_EQ(write.status, 0x02);
  EXPECT_EQ(write.sense, dataProtect14);
  EXPECT_EQ(FileBytes(diskette_.path()), PatternImage(kDisketteBlocks, kDisketteBlockSize));
  drive_.SetWriteProtected(false);
  // With protection off, a write at LBA 2880, past the end, also answers with the same
  // write-protected sense.
  EXPECT_EQ(RunCommand(device_, Cdb10(0x2A, 2880, 1), 0, Bytes(512, 0x11)).sense, dataProtect14);
}

TEST_F(FloppyDeviceTest, TransfersBeyondTheBuffersAreRefused) {
  Settle();
  const Bytes invalidField = FixedSense(0xF0, 0x05, 0x24, 0x00);
  // Two blocks need 1024 bytes but only 512 are allocated, so the read is refused with INVALID
  // FIELD.
  EXPECT_EQ(RunCommand(device_, Cdb10(0x28, 0, 2), 512).sense, invalidField);
  // 385 blocks × 512 = 197,120 bytes, which the allocation matches, is still refused, so the bound
  // is not the allocation alone.
  EXPECT_EQ(RunCommand(device_, Cdb10(0x28, 0, 385), 197120).sense, invalidField);
  // Two blocks to write with only 512 bytes of data out is refused; the file check below shows
  // nothing reached the diskette.
  EXPECT_EQ(RunCommand(device_, Cdb10(0x2A, 0, 2), 0, Bytes(512, 0x11)).sense, invalidField);
  EXPECT_EQ(FileBytes(diskette_.path()), PatternImage(kDisketteBlocks, kDisketteBlockSize));
}

// Opcodes with no handler, an empty CDB among them, and commands whose handler refuses them
// (INQUIRY under 36 bytes, READ CAPACITY with an allocation of 16) all come back unanswered, with
// no status written and no sense.
TEST_F(FloppyDeviceTest, LeavesOtherCommandsUnanswered) {
  const struct {
    Bytes cdb;
    std::uint32_t allocation;
    bool noHandler;
  } cases[] = {
      {{0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, true},  // GET CONFIGURATION
      {{0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, true},
      {{0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, true},
      {{0x1E, 0, 0, 0, 1, 0}, 0, true},
      {{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0}, 8, true},
      {{}, 0, true},
      {{0x12, 0, 0, 0, 35, 0}, 35, false},  // INQUIRY below 36
      {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cdb));
    const Outcome o = RunCommand(device_, c.cdb, c.allocation);
    EXPECT_FALSE(o.answered);
    EXPECT_EQ(o.status, kNotWritten);
    EXPECT_TRUE(o.sense.empty());
    EXPECT_EQ(device_.LastCommandHadNoHandler(), c.noHandler);
  }
}

// Removal is reported as kNoDiskette and a later insertion as UNIT ATTENTION; counting opens shows
// when the double was reopened.
TEST_F(FloppyDeviceTest, ReportsAppearancesAndDisappearancesNotSwaps) {
  Settle();
  drive_.Remove();
  EXPECT_EQ(RunCommand(device_, kTestUnitReady, 0).sense, kNoDiskette);
  const TempFile other = DisketteDouble::NewDiskette();
  drive_.Insert(other.path());
  EXPECT_EQ(RunCommand(device_, kTestUnitReady, 0).sense, kUnitAttention);
  EXPECT_EQ(drive_.Opens(), 2);  // the change report reopened the drive
  EXPECT_EQ(RunCommand(device_, kTestUnitReady, 0).status, 0x00);
  // Swapped between two checks that both found a diskette: no change is reported.
  drive_.Insert(diskette_.path());
  EXPECT_EQ(RunCommand(device_, kTestUnitReady, 0).status, 0x00);
  // The swap still reopened the drive, a third open, even though no change was reported.
  EXPECT_EQ(drive_.Opens(), 3);
}

// When the double's Close fails, the device's Close raises ServerFailure with code E0000003h;
// reaching the next line without a throw fails the test.
TEST_F(FloppyDeviceTest, FailedCloseRaisesE0000003) {
  drive_.SetCloseFails(true);
  try {
    device_.Close();
    FAIL() << "no failure raised";
  } catch (const tamsind::ServerFailure& failure) {
    EXPECT_EQ(failure.code(), 0xE0000003u);
  }
}

}  // namespace
}  // namespace tamsintest
