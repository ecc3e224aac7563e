// A drive handle that forwards every call to a drive double. A double's opener gives
// out one per open, the way every handle of a real drive reaches the same hardware;
// the double itself outlives its handles. Used by the server's thread and tests.
#pragma once

#include "platform/Drive.h"

namespace tamsintest {

class ForwardingDrive final : public platform::Drive {
 public:
  explicit ForwardingDrive(platform::Drive& target) : target_(target) {}

  long long ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    return target_.ReadAt(offset, buffer, size);
  }
  long long WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override {
    return target_.WriteAt(offset, buffer, size);
  }
  bool PassThrough(const platform::PassThroughCommand& command, platform::PassThroughResult& result) override {
    return target_.PassThrough(command, result);
  }
  platform::MediumCheck CheckMedium() override { return target_.CheckMedium(); }
  bool Close() override { return target_.Close(); }

 private:
  platform::Drive& target_;
};

}  // namespace tamsintest
