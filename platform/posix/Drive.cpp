/*
 * Implements the drive interface on Linux over a block-device file descriptor. PosixDriveOpener
 * checks that the path is a block device, opens it exclusively and unbuffered, and wraps the
 * descriptor in a PosixDrive. The drive reads and writes by position and sends SCSI commands
 * through the SG_IO ioctl. It checks for a medium with the CD-ROM ioctls or, for other drives,
 * with TEST UNIT READY. Every failure is recorded as the last system error.
 */
#include "platform/Drive.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SystemError.h"
#include "platform/posix/PositionedIo.h"

namespace platform {
namespace {

constexpr std::uint8_t kScsiStatusGood = 0x00;
constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;
constexpr std::uint8_t kSenseKeyUnitAttention = 0x06;
constexpr std::uint8_t kAscMediumMayHaveChanged = 0x28;
constexpr unsigned kHostTimeout = 0x03;         // DID_TIME_OUT
// Masking off bit 08h lets a CHECK CONDITION with returned sense count as delivered, so the caller
// sees the drive's refusal.
constexpr unsigned kDriverStatusMask = 0x07;    // driver errors; 08h only says sense is valid
constexpr std::uint32_t kMediumCheckTimeoutSeconds = 10;
// Caps the seconds so the millisecond value below fits 32 bits: 4294967 s times 1000 is
// 4294967000, under 2^32.
constexpr std::uint32_t kMaxTimeoutSeconds = 0xFFFFFFFFu / 1000;

int SgDirection(std::uint8_t direction, std::uint32_t length) {
  // A zero-length transfer declares no direction, whatever bDirection says.
  if (length == 0) return SG_DXFER_NONE;
  switch (direction) {
    case kPassThroughDataOut: return SG_DXFER_TO_DEV;
    case kPassThroughDataIn: return SG_DXFER_FROM_DEV;
    // The buffer already holds whatever the host sent; what the drive returns is read.
    default: return SG_DXFER_TO_FROM_DEV;
  }
}

class PosixDrive final : public Drive {
 public:
  // A successful CD capability query marks the drive as a CD drive; that choice of medium check is
  // fixed for the drive's lifetime.
  explicit PosixDrive(int fd) : fd_(fd), isCdDrive_(::ioctl(fd, CDROM_GET_CAPABILITY, 0) >= 0) {}
  ~PosixDrive() override {
    if (fd_ >= 0) ::close(fd_);
  }

  long long ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    // Each call continues after the `done` bytes already moved, advancing the buffer and the
    // medium offset by the same amount.
    return TransferAll(size, [&](std::size_t done) {
      return ::pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    });
  }

  long long WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    return TransferAll(size, [&](std::size_t done) {
      return ::pwrite(fd_, static_cast<const char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    });
  }

  bool PassThrough(const PassThroughCommand& command, PassThroughResult& result) override {
    if (command.cbCdb > kPassThroughMaxCdb) {
      SetLastSystemError(kErrorInvalidParameter);
      return false;
    }
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = command.cbCdb;
    io.cmdp = const_cast<unsigned char*>(command.pCdb);
    io.dxfer_direction = SgDirection(command.bDirection, command.cbData);
    io.dxfer_len = command.cbData;
    io.dxferp = command.pData;
    io.mx_sb_len = kPassThroughMaxSense;
    io.sbp = result.abSense;
    io.timeout = (command.cTimeoutSeconds > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : command.cTimeoutSeconds) * 1000;
    if (::ioctl(fd_, SG_IO, &io) != 0) {
      SetLastSystemErrorFromErrno(errno);
      return false;
    }
    // Host or driver errors mean the drive gave no verdict; a host timeout becomes kErrorTimeout,
    // anything else kErrorIoDevice.
    if (io.host_status != 0 || (io.driver_status & kDriverStatusMask) != 0) {
      SetLastSystemError(io.host_status == kHostTimeout ? kErrorTimeout : kErrorIoDevice);
      return false;
    }
    result.bScsiStatus = io.status;
    result.cbSense = io.sb_len_wr;
    // resid is what the drive left over: 2048 bytes requested with 512 left over gives 1536.
    result.cbTransferred = command.cbData - static_cast<std::uint32_t>(io.resid);
    return true;
  }

  MediumCheck CheckMedium() override { return isCdDrive_ ? CheckCdMedium() : CheckByTestUnitReady(); }

  bool Close() override {
    const int rc = ::close(fd_);
    // Reset before the result is checked, so the destructor never closes the descriptor a second
    // time, even when close failed.
    fd_ = -1;
    if (rc != 0) SetLastSystemErrorFromErrno(errno);
    return rc == 0;
  }

 private:
  MediumCheck CheckCdMedium() {
    const int status = ::ioctl(fd_, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    if (status < 0) {
      SetLastSystemErrorFromErrno(errno);
      return MediumCheck::kFailed;
    }
    if (status != CDS_DISC_OK) {
      SetLastSystemError(kErrorNotReady);
      return MediumCheck::kFailed;
    }
    // Asked only once a disc is reported present; a failing change query counts as no change.
    if (::ioctl(fd_, CDROM_MEDIA_CHANGED, CDSL_CURRENT) > 0) {
      SetLastSystemError(kErrorMediaChanged);
      return MediumCheck::kChanged;
    }
    return MediumCheck::kPresent;
  }

  // Drives other than CD drives are asked with TEST UNIT READY; UNIT ATTENTION for a
  // possibly changed medium is the change report.
  MediumCheck CheckByTestUnitReady() {
    const std::uint8_t testUnitReady[6] = {};
    PassThroughCommand command;
    command.pCdb = testUnitReady;
    command.cbCdb = sizeof testUnitReady;
    command.cTimeoutSeconds = kMediumCheckTimeoutSeconds;
    PassThroughResult result;
    if (!PassThrough(command, result)) return MediumCheck::kFailed;
    if (result.bScsiStatus == kScsiStatusGood) return MediumCheck::kPresent;
    // The sense key is the low nibble of byte 2 and the ASC is byte 12, so at least 13 sense bytes
    // are needed.
    const bool mediumChanged = result.bScsiStatus == kScsiStatusCheckCondition && result.cbSense >= 13 &&
                               (result.abSense[2] & 0x0F) == kSenseKeyUnitAttention &&
                               result.abSense[12] == kAscMediumMayHaveChanged;
    SetLastSystemError(mediumChanged ? kErrorMediaChanged : kErrorNotReady);
    return mediumChanged ? MediumCheck::kChanged : MediumCheck::kFailed;
  }

  int fd_;
  bool isCdDrive_;
};

class PosixDriveOpener final : public DriveOpener {
 public:
  std::unique_ptr<Drive> Open(const std::string& path) override {
    if (!IsBlockDevice(path)) return nullptr;
    // O_EXCL refuses a mounted or already-open device; O_NONBLOCK lets an empty
    // removable drive open, as the drive object opens without a medium elsewhere.
    const int fd = ::open(path.c_str(), O_RDWR | O_EXCL | O_DIRECT | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      SetLastSystemErrorFromErrno(errno);
      return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor handed over is back in blocking mode, so later reads and writes wait for the
    // drive.
    return std::make_unique<PosixDrive>(fd);
  }
};

}  // namespace

DriveOpener& SystemDrives() {
  static PosixDriveOpener opener;
  return opener;
}

bool IsBlockDevice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    SetLastSystemErrorFromErrno(errno);
    return false;
  }
  if (!S_ISBLK(st.st_mode)) {
    // A path that is not a block device is reported through the errno table as ENOTBLK.
    SetLastSystemErrorFromErrno(ENOTBLK);
    return false;
  }
  return true;
}

}  // namespace platform
