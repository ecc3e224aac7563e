// A physical drive of the workstation (a diskette, CD or hard-disk drive), opened
// exclusively and without system buffering, and the opener that gives out drives.
//
// Devices hold their drive through these interfaces so that tests can hand them a
// file-backed or scripted drive instead of hardware. A drive belongs to the device
// that opened it and is used from the server's single thread. Failures record their
// cause as the thread's last system error (SystemError.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Outcome of asking a drive whether it holds a medium.
enum class MediumCheck {
  kPresent,  // a medium is in the drive
  kChanged,  // a medium is in the drive and it changed since the last check (last error 1110)
  kFailed,   // no medium, drive not ready, or the check itself failed
};

// Transfer directions of a pass-through command (the values the session uses).
enum PassThroughDirection : std::uint8_t {
  kPassThroughDataOut = 0,
  kPassThroughDataIn = 1,
  kPassThroughUnspecified = 2,
};

constexpr std::size_t kPassThroughMaxCdb = 16;
constexpr std::size_t kPassThroughMaxSense = 18;

// One SCSI command for the drive. `pData` holds the data out before the command and
// receives the data in; it must be aligned to 4096 bytes.
struct PassThroughCommand {
  const std::uint8_t* pCdb = nullptr;
  std::uint8_t cbCdb = 0;  // at most kPassThroughMaxCdb
  std::uint8_t bDirection = kPassThroughUnspecified;
  std::uint8_t* pData = nullptr;
  std::uint32_t cbData = 0;
  std::uint32_t cTimeoutSeconds = 0;
};

// What the drive answered to a command it carried out.
struct PassThroughResult {
  std::uint8_t bScsiStatus = 0;
  std::uint8_t abSense[kPassThroughMaxSense] = {};
  std::uint8_t cbSense = 0;
  std::uint32_t cbTransferred = 0;  // requested length minus what the drive left over
};

class Drive {
 public:
  Drive() = default;
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;
  // Closes the drive if Close() has not; a failed close goes unreported here.
  virtual ~Drive() = default;

  // Reads up to `size` bytes at byte `offset` into `buffer` (4096-aligned); returns the
  // bytes read (fewer only at the end of the medium) or -1 on failure.
  virtual long long ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
  // Writes `size` bytes at byte `offset`; returns the bytes written or -1 on failure.
  virtual long long WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) = 0;
  // Sends one SCSI command. False when the command could not be delivered (the
  // drive is no SCSI device, the driver rejected it, a transport failure); a
  // command the drive refused is a success with its status and sense.
  virtual bool PassThrough(const PassThroughCommand& command, PassThroughResult& result) = 0;
  virtual MediumCheck CheckMedium() = 0;
  // Closes the drive; false when the system reports the close as failed. The drive
  // is closed either way and must not be used afterwards.
  virtual bool Close() = 0;
};

class DriveOpener {
 public:
  virtual ~DriveOpener() = default;
  // Opens the drive at `path` for reading and writing, exclusively and unbuffered,
  // whether or not it holds a medium; null when it cannot.
  virtual std::unique_ptr<Drive> Open(const std::string& path) = 0;
};

// The opener of the workstation's real drives.
DriveOpener& SystemDrives();

// True when `path` names a block device.
bool IsBlockDevice(const std::string& path);

}  // namespace platform
