// A SCSI drive that answers from a script: each pass-through command gets the next
// scripted answer (or the steady one), each medium check the next scripted outcome
// (or the steady one), and reads and writes go to a disk held in memory. Records the
// commands, data and transfers it receives, and every open of it.
//
// The drive's opener as well. Tests script it from their own thread while a server
// thread uses it, so every member is guarded by one lock.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "ForwardingDrive.h"
#include "platform/Drive.h"
#include "platform/SystemError.h"

namespace tamsintest {

class ScriptedDrive final : public platform::Drive, public platform::DriveOpener {
 public:
  // What the drive answers to one pass-through command.
  struct Answer {
    bool delivered = true;
    std::uint8_t status = 0x00;
    Bytes sense;
    Bytes data;  // data in; the transferred count is its size (at most the length asked)
  };
  // One command as the drive received it.
  struct Received {
    Bytes cdb;
    std::uint8_t direction;
    std::uint32_t length;
    std::uint32_t timeoutSeconds;
    Bytes dataOut;  // the first bytes of the buffer when the command arrived
  };
  struct Transfer {
    std::uint64_t offset;
    std::size_t size;
  };

  explicit ScriptedDrive(Bytes disk = {}) : disk_(std::move(disk)) {}

  void QueueAnswer(Answer answer) { With([&] { answers_.push_back(std::move(answer)); }); }
  void SetSteadyAnswer(Answer answer) { With([&] { steadyAnswer_ = std::move(answer); }); }
  void QueueChecks(std::initializer_list<platform::MediumCheck> checks) {
    With([&] { checks_.insert(checks_.end(), checks); });
  }
  void SetSteadyCheck(platform::MediumCheck check) { With([&] { steadyCheck_ = check; }); }
  void SetReadFails(bool on) { With([&] { readFails_ = on; }); }
  void SetWriteFails(bool on) { With([&] { writeFails_ = on; }); }
  void SetOpenFails(bool on) { With([&] { openFails_ = on; }); }

  std::vector<Received> Commands() { return Get(received_); }
  std::vector<Transfer> Reads() { return Get(reads_); }
  std::vector<Transfer> Writes() { return Get(writes_); }
  std::vector<std::string> OpenedPaths() { return Get(openedPaths_); }
  int ChecksMade() { return Get(checksMade_); }
  Bytes Disk() { return Get(disk_); }

  std::unique_ptr<platform::Drive> Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    openedPaths_.push_back(path);
    if (openFails_) return Fail<std::unique_ptr<platform::Drive>>(platform::kErrorFileNotFound, nullptr);
    return std::make_unique<ForwardingDrive>(*this);
  }

  long long ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    std::lock_guard lock(mutex_);
    reads_.push_back({offset, size});
    if (readFails_) return Fail(platform::kErrorIoDevice, -1LL);
    const std::size_t n = offset >= disk_.size() ? 0 : std::min<std::size_t>(size, disk_.size() - offset);
    if (n > 0) std::memcpy(buffer, disk_.data() + offset, n);
    return static_cast<long long>(n);
  }

  long long WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    std::lock_guard lock(mutex_);
    writes_.push_back({offset, size});
    if (writeFails_) return Fail(platform::kErrorWriteFault, -1LL);
    const std::size_t n = offset >= disk_.size() ? 0 : std::min<std::size_t>(size, disk_.size() - offset);
    if (n > 0) std::memcpy(disk_.data() + offset, buffer, n);
    return static_cast<long long>(n);
  }

  bool PassThrough(const platform::PassThroughCommand& command, platform::PassThroughResult& result) override {
    std::lock_guard lock(mutex_);
    received_.push_back({Bytes(command.pCdb, command.pCdb + command.cbCdb), command.bDirection, command.cbData,
                         command.cTimeoutSeconds, Bytes(command.pData, command.pData + std::min<std::uint32_t>(command.cbData, 64))});
    Answer answer = steadyAnswer_;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    if (!answer.delivered) return Fail(platform::kErrorInvalidFunction, false);
    result.bScsiStatus = answer.status;
    result.cbSense = static_cast<std::uint8_t>(answer.sense.size());
    std::copy(answer.sense.begin(), answer.sense.end(), result.abSense);
    result.cbTransferred = std::min<std::uint32_t>(static_cast<std::uint32_t>(answer.data.size()), command.cbData);
    if (result.cbTransferred > 0) std::memcpy(command.pData, answer.data.data(), result.cbTransferred);
    return true;
  }

  platform::MediumCheck CheckMedium() override {
    std::lock_guard lock(mutex_);
    ++checksMade_;
    platform::MediumCheck check = steadyCheck_;
    if (!checks_.empty()) {
      check = checks_.front();
      checks_.pop_front();
    }
    if (check == platform::MediumCheck::kChanged) platform::SetLastSystemError(platform::kErrorMediaChanged);
    if (check == platform::MediumCheck::kFailed) platform::SetLastSystemError(platform::kErrorNotReady);
    return check;
  }

  bool Close() override { return true; }

 private:
  template <typename F>
  void With(F f) {
    std::lock_guard lock(mutex_);
    f();
  }
  template <typename T>
  T Get(const T& member) {
    std::lock_guard lock(mutex_);
    return member;
  }
  template <typename T>
  static T Fail(std::uint32_t code, T value) {
    platform::SetLastSystemError(code);
    return value;
  }

  std::mutex mutex_;
  Bytes disk_;
  std::deque<Answer> answers_;
  Answer steadyAnswer_;
  std::deque<platform::MediumCheck> checks_;
  platform::MediumCheck steadyCheck_ = platform::MediumCheck::kPresent;
  bool readFails_ = false;
  bool writeFails_ = false;
  bool openFails_ = false;
  std::vector<Received> received_;
  std::vector<Transfer> reads_;
  std::vector<Transfer> writes_;
  std::vector<std::string> openedPaths_;
  int checksMade_ = 0;
};

}  // namespace tamsintest
