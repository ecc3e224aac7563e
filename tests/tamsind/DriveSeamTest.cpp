// The system's drives on real Linux block devices (loop devices): exclusive,
// unbuffered opening, positioned reads and writes, and the clear failures of
// pass-through and medium checks on a device that is no SCSI drive.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceTestSupport.h"
#include "LoopDevice.h"
#include "platform/Drive.h"
#include "platform/SystemError.h"

namespace tamsintest {
namespace {

// The image is 64 blocks of 512 bytes, which is 32768 bytes.
constexpr std::size_t kBlocks = 64;
constexpr std::size_t kBlockSize = 512;

class DriveSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    loop_ = LoopDevice::Attach(PatternImage(kBlocks, kBlockSize), why);
    // A loop device cannot always be attached; the test is skipped with the reason given in `why`.
    if (!loop_) GTEST_SKIP() << why;
  }

  std::unique_ptr<platform::Drive> OpenLoop() { return platform::SystemDrives().Open(loop_->node()); }

  std::unique_ptr<LoopDevice> loop_;
  // The buffer is aligned to a page, so in the misaligned cases only the offset breaks the
  // unbuffered rules.
  alignas(4096) std::uint8_t buffer_[8192] = {};
};

TEST_F(DriveSeamTest, ReadsAndWritesAtPositionsUnbuffered) {
  auto drive = OpenLoop();
  ASSERT_TRUE(drive) << platform::LastSystemError();
  const Bytes image = PatternImage(kBlocks, kBlockSize);

  // Reading 2 blocks from block 3 gives 1024 bytes, the image's bytes 1536 to 2559.
  ASSERT_EQ(drive->ReadAt(3 * kBlockSize, buffer_, 2 * kBlockSize), 2 * kBlockSize);
  EXPECT_EQ(Bytes(buffer_, buffer_ + 2 * kBlockSize), Bytes(image.begin() + 3 * kBlockSize, image.begin() + 5 * kBlockSize));

  std::memset(buffer_, 0x5C, kBlockSize);
  ASSERT_EQ(drive->WriteAt(10 * kBlockSize, buffer_, kBlockSize), kBlockSize);
  std::memset(buffer_, 0, kBlockSize);
  ASSERT_EQ(drive->ReadAt(10 * kBlockSize, buffer_, kBlockSize), kBlockSize);
  EXPECT_EQ(Bytes(buffer_, buffer_ + kBlockSize), Bytes(kBlockSize, 0x5C));
  ASSERT_TRUE(drive->Close());
  // The 0x5C block reaching the loop device's backing file shows that the write went to the
  // device.
  const Bytes file = FileBytes(loop_->file());
  EXPECT_EQ(Bytes(file.begin() + 10 * kBlockSize, file.begin() + 11 * kBlockSize), Bytes(kBlockSize, 0x5C));
}

TEST_F(DriveSeamTest, ReadAtTheEndIsShortAndMisalignedIoFails) {
  auto drive = OpenLoop();
  ASSERT_TRUE(drive);
  // A read of 2 blocks from block 63 is cut at the end of the device, so it returns one block (512
  // bytes).
  EXPECT_EQ(drive->ReadAt((kBlocks - 1) * kBlockSize, buffer_, 2 * kBlockSize), kBlockSize);
  // A read starting exactly at the end returns 0 rather than failing.
  EXPECT_EQ(drive->ReadAt(kBlocks * kBlockSize, buffer_, kBlockSize), 0);
  // Unbuffered transfers must start on a sector: a misaligned one is refused.
  EXPECT_EQ(drive->ReadAt(100, buffer_, kBlockSize), -1);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorInvalidParameter);
  // An offset of 513 is one byte past a sector boundary, so the write is refused like the read.
  EXPECT_EQ(drive->WriteAt(kBlockSize + 1, buffer_, kBlockSize), -1);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorInvalidParameter);
}

// The kernel refuses SG_IO on a block device without a SCSI layer with ENOTTY or,
// on newer kernels, EINVAL.
bool IsNoScsiDeviceError(std::uint32_t error) {
  // Either error counts, so the checks below pass on old and new kernels alike.
  return error == platform::kErrorInvalidFunction || error == platform::kErrorInvalidParameter;
}

TEST_F(DriveSeamTest, OpensExclusively) {
  auto first = OpenLoop();
  ASSERT_TRUE(first);
  // A second open fails while the first handle is still held.
  EXPECT_FALSE(OpenLoop());
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorSharingViolation);
  // Dropping the first handle lets a new open succeed.
  first.reset();
  EXPECT_TRUE(OpenLoop());
}

TEST_F(DriveSeamTest, NoScsiDriveFailsPassThroughAndMediumCheck) {
  auto drive = OpenLoop();
  ASSERT_TRUE(drive);
  // INQUIRY with an allocation of 36 bytes, a command that only a SCSI layer could answer.
  const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  platform::PassThroughCommand command;
  command.pCdb = inquiry;
  command.cbCdb = sizeof inquiry;
  command.bDirection = platform::kPassThroughDataIn;
  command.pData = buffer_;
  command.cbData = 36;
  command.cTimeoutSeconds = 5;
  platform::PassThroughResult result;
  // The error is cleared before each call, so each check sees only what that call set.
  platform::SetLastSystemError(0);
  EXPECT_FALSE(drive->PassThrough(command, result));
  EXPECT_PRED1(IsNoScsiDeviceError, platform::LastSystemError());

  platform::SetLastSystemError(0);
  EXPECT_EQ(drive->CheckMedium(), platform::MediumCheck::kFailed);
  EXPECT_PRED1(IsNoScsiDeviceError, platform::LastSystemError());

  platform::SetLastSystemError(0);
  // A CDB length of 17 is refused with an invalid-parameter error, not with the no-SCSI error.
  command.cbCdb = 17;
  EXPECT_FALSE(drive->PassThrough(command, result));
  EXPECT_EQ(platform::LastSystemError(), platform::kErrorInvalidParameter);
}

// Opening needs no hardware: what is no block device never opens as a drive.
TEST(DriveOpenTest, RefusesWhatIsNoBlockDevice) {
  // A regular 4096-byte file, one of the things that must never open as a drive.
  const TempFile file(Bytes(4096, 0));
  const struct {
    std::string path;
    std::uint32_t error;
  } cases[] = {
      {"/dev/null", platform::kErrorInvalidFunction},
      {file.path(), platform::kErrorInvalidFunction},
      {"/tmp", platform::kErrorInvalidFunction},
      {"/dev/no-such-node", platform::kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform::SetLastSystemError(0);
    EXPECT_FALSE(platform::IsBlockDevice(c.path));
    EXPECT_FALSE(platform::SystemDrives().Open(c.path));
    // IsBlockDevice and Open must agree on each path, and the failed Open sets the expected error.
    EXPECT_EQ(platform::LastSystemError(), c.error);
  }
}

TEST_F(DriveSeamTest, LoopDeviceIsABlockDevice) { EXPECT_TRUE(platform::IsBlockDevice(loop_->node())); }

}  // namespace
}  // namespace tamsintest
