/*
 * Drives IsoImageDevice's Execute over a temporary image of 720 blocks of 2048 bytes and checks
 * every field of the record it fills: answer bytes, status and used sense count. Each case builds
 * fresh RequestBuffers from a CDB and an allocation, runs Execute, then reads the return value,
 * the status, cbDataInUsed, cbSenseUsed and LastCommandHadNoHandler. Unanswered commands must
 * leave the record as it was prepared, and answered reads come straight from the image. Further
 * tests cover a failing read, constructor failures on bad paths, and an image that grows while it
 * is served.
 */
#include "tamsind/devices/IsoImageDevice.h"

#include <gtest/gtest.h>

#include <memory>

#include "DeviceTestSupport.h"
#include "platform/SystemError.h"
#include "tamsind/core/Failure.h"

using tamsintest::Bytes;
using tamsintest::RequestBuffers;
using tamsintest::TempFile;

namespace {

// Status value the tests expect to remain when Execute does not write the record.
constexpr std::uint8_t kUntouched = 0xEE;

class IsoImageDeviceTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so vendor exists before device is given it; the body
  // then sets the vendor bytes that the INQUIRY answers below expect.
  IsoImageDeviceTest()
      : image(tamsintest::PatternImage(720, 2048)),  // 1,474,560 bytes
        device(image.path(), vendor) {
    vendor = {'V', 'E', 'N', 'D', 'O', 'R', '0', '1'};
  }

  // Pairs Execute's return value with the heap-held buffers it filled, so a test can inspect both
  // after the call.
  struct Outcome {
    bool handled;
    std::unique_ptr<RequestBuffers> r;
  };
  Outcome Run(const Bytes& cdb, std::uint32_t allocation) {
    auto r = std::make_unique<RequestBuffers>(cdb, allocation);
    bool handled = device.Execute(r->req);
    return {handled, std::move(r)};
  }

  tamsind::InquiryVendor vendor{};
  TempFile image;
  tamsind::IsoImageDevice device;
};

// One table row: the CDB, the allocation given to the request (which may differ from the CDB's own
// field), and the exact data expected back.
struct AnswerCase {
  const char* name;
  Bytes cdb;
  std::uint32_t allocation;
  Bytes expected;
};

TEST_F(IsoImageDeviceTest, AnswersWithExactBytesAndGoodStatus) {
  // Every row must come back handled with GOOD status and no sense. READ CAPACITY of the 720-block
  // image gives last LBA 02CFh = 719 and block length 0800h = 2048; INQUIRY stays 36 bytes even at
  // an allocation of 96; GET CONFIGURATION with 0 in the CDB's allocation field is answered as if
  // it asked for 8.
  const AnswerCase cases[] = {
      {"inquiry", {0x12, 0, 0, 0, 36, 0}, 36,
       {0x05, 0x80, 0x00, 0x32, 0x1F, 0, 0, 0, 'V', 'E', 'N', 'D', 'O', 'R', '0', '1', 'R', 'e', 'm', 'o',
        't', 'e', ' ', 'I', 's', 'o', ' ', 'C', 'D', 'R', 'O', 'M', '1', '.', '0', '0'}},
      {"inquiry with a larger allocation still 36 bytes", {0x12, 0x01, 0x80, 0, 96, 0}, 96,
       {0x05, 0x80, 0x00, 0x32, 0x1F, 0, 0, 0, 'V', 'E', 'N', 'D', 'O', 'R', '0', '1', 'R', 'e', 'm', 'o',
        't', 'e', ' ', 'I', 's', 'o', ' ', 'C', 'D', 'R', 'O', 'M', '1', '.', '0', '0'}},
      {"read capacity of a 1.44 MB image", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, {0, 0, 0x02, 0xCF, 0, 0, 0x08, 0}},
      {"test unit ready", {0x00, 0, 0, 0, 0, 0}, 0, {}},
      {"toc in MSF form", {0x43, 0x02, 0, 0, 0, 0, 0, 0, 12, 0}, 12,
       {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x14, 0xAA, 0x00, 0x00,
        0xFF, 0x3B, 0x4A}},
      {"toc in LBA form", {0x43, 0x00, 0, 0, 0, 0, 0, 0, 12, 0}, 804,
       {0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"mode sense(6) ignores its CDB", {0x1A, 0x08, 0x3F, 0, 4, 0}, 4,
       {0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x18, 0x07, 0x00, 0x77, 0x63, 0x2D, 0x23,
        0x21, 0x00, 0x00, 0xFF, 0x00, 0x80, 0x21, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"event status: media", {0x4A, 0x01, 0, 0, 0x50, 0, 0, 0, 8, 0}, 8, {0x00, 0x06, 0x04, 0x52, 0x00, 0x02, 0, 0}},
      {"event status: device busy", {0x4A, 0x01, 0, 0, 0x40, 0, 0, 0, 8, 0}, 8, {0x00, 0x06, 0x06, 0x52, 0, 0, 0, 0}},
      {"event status: operational change", {0x4A, 0x01, 0, 0, 0x52, 0, 0, 0, 8, 0}, 2,
       {0x00, 0x06, 0x01, 0x52, 0, 0, 0, 0}},
      {"configuration RT 0, allocation 8: header only", {0x46, 0x00, 0, 0, 0, 0, 0, 0, 8, 0}, 8,
       {0, 0, 0, 0x54, 0, 0, 0, 0x08}},
      {"configuration RT 0, allocation 0 counts as 8", {0x46, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 8,
       {0, 0, 0, 0x54, 0, 0, 0, 0x08}},
      {"configuration RT 0, allocation 20: header and 12 list bytes", {0x46, 0x00, 0, 0, 0, 0, 0, 0, 20, 0}, 20,
       {0, 0, 0, 0x54, 0, 0, 0, 0x08, 0x00, 0x00, 0x03, 0x04, 0x00, 0x08, 0x01, 0x00, 0x00, 0x01, 0x03, 0x04}},
      {"configuration RT 2, allocation 16", {0x46, 0x02, 0, 0, 0, 0, 0, 0, 16, 0}, 16,
       {0, 0, 0, 0x10, 0, 0, 0, 0x08, 0x00, 0x00, 0x03, 0x04, 0x00, 0x08, 0x01, 0x00}},
      {"configuration RT 2, allocation 4 wraps to 4", {0x46, 0x02, 0, 0, 0, 0, 0, 0, 4, 0}, 8, {0, 0, 0, 0x04}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [handled, r] = Run(c.cdb, c.allocation);
    EXPECT_TRUE(handled);
    EXPECT_EQ(r->DataIn(), c.expected);
    EXPECT_EQ(r->status, 0x00);
    EXPECT_EQ(r->req.cbSenseUsed, 0u);
  }
}

// With FFh in the CDB's allocation field the whole answer fits: 88 bytes are used, an 8-byte
// header followed by 80 bytes of feature descriptors, and two descriptors are compared at their
// fixed offsets 40 and 68.
TEST_F(IsoImageDeviceTest, FullFeatureListIsEightyBytesAfterTheHeader) {
  auto [handled, r] = Run({0x46, 0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
  ASSERT_TRUE(handled);
  ASSERT_EQ(r->req.cbDataInUsed, 88u);
  const Bytes vendorFeature = {0xFF, 0xDE, 0x03, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0x01, 0x05, 0x80};
  EXPECT_EQ(Bytes(r->data + 68, r->data + 88), vendorFeature);
  const Bytes randomReadable = {0x00, 0x10, 0x01, 0x08, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x01, 0x00};
  EXPECT_EQ(Bytes(r->data + 40, r->data + 52), randomReadable);
}

// Commands the class refuses or has no handler for leave the record untouched.
TEST_F(IsoImageDeviceTest, UnansweredCommandsWriteNothing) {
  // noHandler separates a refusal by an existing handler (false) from an opcode, or an empty CDB,
  // that has no handler at all (true).
  struct Case {
    const char* name;
    Bytes cdb;
    std::uint32_t allocation;
    bool noHandler;
  };
  const Case cases[] = {
      {"inquiry below 36", {0x12, 0, 0, 0, 35, 0}, 35, false},
      {"read capacity not 8", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12, false},
      {"toc with byte 1 = 01h", {0x43, 0x01, 0, 0, 0, 0, 0, 0, 12, 0}, 12, false},
      {"event status not polled", {0x4A, 0x00, 0, 0, 0x50, 0, 0, 0, 8, 0}, 8, false},
      {"configuration below 8", {0x46, 0x00, 0, 0, 0, 0, 0, 0, 8, 0}, 7, false},
      {"write(10)", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, true},
      {"mode sense(10)", {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFF, 0}, 255, true},
      {"request sense", {0x03, 0, 0, 0, 18, 0}, 18, true},
      {"no CDB at all", {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [handled, r] = Run(c.cdb, c.allocation);
    EXPECT_FALSE(handled);
    // Nothing was written: status keeps kUntouched, cbDataInUsed still equals the allocation the
    // buffers were prepared with, no sense is used, and the first data byte keeps its fill value
    // A5h.
    EXPECT_EQ(r->status, kUntouched);
    EXPECT_EQ(r->req.cbDataInUsed, c.allocation);
    EXPECT_EQ(r->req.cbSenseUsed, 0u);
    EXPECT_EQ(r->data[0], 0xA5);
    EXPECT_EQ(device.LastCommandHadNoHandler(), c.noHandler);
  }
}

// Answers written but counted as unanswered: the record holds what was written.
TEST_F(IsoImageDeviceTest, OtherEventClassAndOtherRequestTypeAnswerGoodButReturnFalse) {
  // A polled GET EVENT STATUS NOTIFICATION with class mask 10h writes eight zero bytes and GOOD
  // status, yet Execute returns false.
  auto [gesnHandled, gesn] = Run({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
  EXPECT_FALSE(gesnHandled);
  EXPECT_EQ(gesn->status, 0x00);
  EXPECT_EQ(gesn->DataIn(), Bytes(8, 0x00));

  // GET CONFIGURATION with request type 1, or with a non-zero byte 3, writes GOOD status and no
  // data, and also returns false.
  for (const Bytes& cdb : {Bytes{0x46, 0x01, 0, 0, 0, 0, 0, 0, 16, 0}, Bytes{0x46, 0x00, 0, 1, 0, 0, 0, 0, 16, 0}}) {
    auto [handled, r] = Run(cdb, 16);
    EXPECT_FALSE(handled);
    EXPECT_EQ(r->status, 0x00);
    EXPECT_EQ(r->req.cbDataInUsed, 0u);
  }
}

TEST_F(IsoImageDeviceTest, Read10ReadsBlocksStraightFromTheImage) {
  // LBA 0, two blocks, 4096 bytes allocated: the data must equal the first two blocks of the
  // pattern.
  auto [handled, r] = Run({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 4096);
  ASSERT_TRUE(handled);
  const Bytes expected = tamsintest::PatternImage(2, 2048);
  EXPECT_EQ(r->DataIn(), expected);
  EXPECT_EQ(r->status, 0x00);

  // LBA 02CFh = 719 is the image's last block; its first byte is compared with the pattern value
  // expected for that block.
  auto [lastHandled, last] = Run({0x28, 0, 0, 0, 0x02, 0xCF, 0, 0, 1, 0}, 2048);
  ASSERT_TRUE(lastHandled);
  EXPECT_EQ(last->DataIn()[0], static_cast<std::uint8_t>(719 * 7 + 719 * 2048));
}

TEST_F(IsoImageDeviceTest, Read10PastTheEndReadsZerosNotOldBufferBytes) {
  // From LBA 719, three blocks: only block 719 lies inside the image, so the 4096 bytes for blocks
  // 720 and 721 must be zeros, while cbDataInUsed still counts all 3 × 2048 = 6144.
  auto [handled, r] = Run({0x28, 0, 0, 0, 0x02, 0xCF, 0, 0, 3, 0}, 3 * 2048);
  ASSERT_TRUE(handled);
  EXPECT_EQ(r->status, 0x00);
  ASSERT_EQ(r->req.cbDataInUsed, 3u * 2048);
  EXPECT_EQ(Bytes(r->data + 2048, r->data + 3 * 2048), Bytes(2 * 2048, 0x00));
}

TEST_F(IsoImageDeviceTest, Read10BeyondTheAllocationIsRefusedWithInvalidField) {
  // Two blocks need 4096 bytes but only 2048 are allocated: the command is handled with CHECK
  // CONDITION, no data and 18-byte INVALID FIELD sense (key 05h, ASC 24h), and nothing is read
  // into the buffer.
  auto [handled, r] = Run({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 2048);
  EXPECT_TRUE(handled);
  EXPECT_EQ(r->status, 0x02);
  EXPECT_EQ(r->req.cbDataInUsed, 0u);
  EXPECT_EQ(r->Sense(), (Bytes{0xF0, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(r->data[0], 0xA5) << "nothing may be read";
}

TEST(IsoImageDeviceIoError, ReadErrorIsReportedAsUnrecoveredReadError) {
  // Reading unmapped memory through /proc fails with an I/O error at offset 0.
  tamsind::InquiryVendor vendor{};
  // /proc/self/mem opens, but a read at offset 0 fails, so READ(10) is handled with CHECK
  // CONDITION, no data and fixed sense with key 03h and ASC 11h.
  tamsind::IsoImageDevice device("/proc/self/mem", vendor);
  auto r = std::make_unique<RequestBuffers>(Bytes{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
  EXPECT_TRUE(device.Execute(r->req));
  EXPECT_EQ(r->status, 0x02);
  EXPECT_EQ(r->req.cbDataInUsed, 0u);
  EXPECT_EQ(r->Sense(), (Bytes{0xF0, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}));
}

TEST(IsoImageDeviceOpen, MissingFileOrFolderRaisesOpenFailure) {
  tamsind::InquiryVendor vendor{};
  struct Case {
    const char* path;
    std::uint32_t systemError;
  };
  // A path below a regular file, a missing file and a directory each make the constructor raise
  // ServerFailure E0000002h, each leaving its own system error for LastSystemError.
  for (const Case& c : {Case{"/etc/hostname/image.iso", platform::kErrorPathNotFound},
                        Case{"/tmp/no-such-image.iso", platform::kErrorFileNotFound},
                        Case{"/tmp", platform::kErrorAccessDenied}}) {
    SCOPED_TRACE(c.path);
    try {
      tamsind::IsoImageDevice device(c.path, vendor);
      ADD_FAILURE() << "opened";
    } catch (const tamsind::ServerFailure& failure) {
      EXPECT_EQ(failure.code(), 0xE0000002u);
      EXPECT_EQ(platform::LastSystemError(), c.systemError);
    }
  }
}

TEST(IsoImageDeviceCapacity, ImageShorterThanOneBlockAndSizeReadEachTime) {
  tamsind::InquiryVendor vendor{};
  TempFile tiny(Bytes(100, 1));
  tamsind::IsoImageDevice device(tiny.path(), vendor);
  auto r = std::make_unique<RequestBuffers>(Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_TRUE(device.Execute(r->req));
  // A 100-byte image holds no whole 2048-byte block, so the last LBA is 0 − 1, which wraps to
  // FFFFFFFFh.
  EXPECT_EQ(r->DataIn(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x08, 0}));

  // The image grows while served: the next READ CAPACITY sees it.
  FILE* f = std::fopen(tiny.path().c_str(), "ab");
  // After appending, the image is 100 + 6144 = 6244 bytes, three whole blocks, so the next READ
  // CAPACITY reports last LBA 2.
  const Bytes more(3 * 2048, 2);
  std::fwrite(more.data(), 1, more.size(), f);
  std::fclose(f);
  r = std::make_unique<RequestBuffers>(Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  ASSERT_TRUE(device.Execute(r->req));
  EXPECT_EQ(r->DataIn(), (Bytes{0, 0, 0, 2, 0, 0, 0x08, 0}));
}

}  // namespace
