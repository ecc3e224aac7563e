// A floppy drive with a file-backed 1.44 MB diskette that a test can remove, insert,
// swap and write-protect. Like a real drive, inserting a diskette raises its change
// line, which the next medium check reports (and clears) as a media change.
//
// The drive's opener as well: every open hands out a handle to this one drive. Tests
// change the medium from their own thread while a server thread uses the drive, so
// every member is guarded by one lock.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "ForwardingDrive.h"
#include "platform/Drive.h"
#include "platform/SystemError.h"

namespace tamsintest {

constexpr std::size_t kDisketteBlocks = 2880;
constexpr std::size_t kDisketteBlockSize = 512;

class DisketteDouble final : public platform::Drive, public platform::DriveOpener {
 public:
  // The drive starts holding `diskette` (inserted before start-up), or empty.
  explicit DisketteDouble(std::optional<std::string> diskette) : diskette_(std::move(diskette)) {}

  // A fresh 1.44 MB diskette image whose bytes tell their offset.
  static TempFile NewDiskette() { return TempFile(PatternImage(kDisketteBlocks, kDisketteBlockSize)); }

  void Remove() {
    std::lock_guard lock(mutex_);
    diskette_.reset();
  }
  void Insert(const std::string& diskette) {
    std::lock_guard lock(mutex_);
    diskette_ = diskette;
    changeLine_ = true;
  }
  void SetWriteProtected(bool on) {
    std::lock_guard lock(mutex_);
    writeProtected_ = on;
  }
  void SetCloseFails(bool on) {
    std::lock_guard lock(mutex_);
    closeFails_ = on;
  }
  void SetOpenFails(bool on) {
    std::lock_guard lock(mutex_);
    openFails_ = on;
  }
  int Opens() {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  int Checks() {
    std::lock_guard lock(mutex_);
    return checks_;
  }
  std::vector<std::string> OpenedPaths() {
    std::lock_guard lock(mutex_);
    return openedPaths_;
  }

  std::unique_ptr<platform::Drive> Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    ++opens_;
    openedPaths_.push_back(path);
    if (openFails_) {
      platform::SetLastSystemError(platform::kErrorFileNotFound);
      return nullptr;
    }
    return std::make_unique<ForwardingDrive>(*this);
  }

  long long ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    std::lock_guard lock(mutex_);
    return Transfer(O_RDONLY, [&](int fd) { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
  }
  long long WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    std::lock_guard lock(mutex_);
    if (diskette_ && writeProtected_) return Fail(platform::kErrorWriteProtect);
    // A diskette does not grow: writes end at its last byte.
    const std::uint64_t capacity = kDisketteBlocks * kDisketteBlockSize;
    const std::size_t fits = offset >= capacity ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, capacity - offset));
    return Transfer(O_WRONLY, [&](int fd) { return ::pwrite(fd, buffer, fits, static_cast<off_t>(offset)); });
  }
  bool PassThrough(const platform::PassThroughCommand&, platform::PassThroughResult&) override {
    platform::SetLastSystemError(platform::kErrorInvalidFunction);
    return false;
  }
  platform::MediumCheck CheckMedium() override {
    std::lock_guard lock(mutex_);
    ++checks_;
    if (!diskette_) {
      platform::SetLastSystemError(platform::kErrorNotReady);
      return platform::MediumCheck::kFailed;
    }
    if (changeLine_) {
      changeLine_ = false;
      platform::SetLastSystemError(platform::kErrorMediaChanged);
      return platform::MediumCheck::kChanged;
    }
    return platform::MediumCheck::kPresent;
  }
  bool Close() override {
    std::lock_guard lock(mutex_);
    if (closeFails_) platform::SetLastSystemError(platform::kErrorInvalidHandle);
    return !closeFails_;
  }

 private:
  static long long Fail(std::uint32_t code) {
    platform::SetLastSystemError(code);
    return -1;
  }
  template <typename Io>
  long long Transfer(int mode, Io io) {
    if (!diskette_) return Fail(platform::kErrorNotReady);
    const int fd = ::open(diskette_->c_str(), mode);
    const long long n = fd < 0 ? -1 : io(fd);
    if (fd >= 0) ::close(fd);
    return n < 0 ? Fail(platform::kErrorIoDevice) : n;
  }

  std::mutex mutex_;
  std::optional<std::string> diskette_;
  bool changeLine_ = false;
  bool writeProtected_ = false;
  bool closeFails_ = false;
  bool openFails_ = false;
  int opens_ = 0;
  int checks_ = 0;
  std::vector<std::string> openedPaths_;
};

}  // namespace tamsintest
