// A real block device for a test: a loop device over a temporary file, attached with
// losetup and detached with the object. Needs root; `Attach` says why it cannot.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "DriveTestSupport.h"

namespace tamsintest {

class LoopDevice {
 public:
  // Attaches a loop device over a file holding `content`; none (with the reason in
  // `why`) when this machine cannot give one.
  static std::unique_ptr<LoopDevice> Attach(const Bytes& content, std::string& why) {
    if (::geteuid() != 0) {
      why = "loop devices need root";
      return nullptr;
    }
    auto loop = std::unique_ptr<LoopDevice>(new LoopDevice(content));
    std::FILE* out = ::popen(("losetup -f --show " + loop->file_.path() + " 2>/dev/null").c_str(), "r");
    char line[256] = {};
    const bool read = out && std::fgets(line, sizeof line, out) != nullptr;
    if (out) ::pclose(out);
    std::string node = read ? line : "";
    node.erase(node.find_last_not_of('\n') + 1);
    if (node.rfind("/dev/loop", 0) != 0) {
      why = "losetup gave no loop device";
      return nullptr;
    }
    loop->node_ = node;
    return loop;
  }

  ~LoopDevice() {
    if (!node_.empty()) (void)!std::system(("losetup -d " + node_).c_str());
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& node() const { return node_; }
  const std::string& file() const { return file_.path(); }

 private:
  explicit LoopDevice(const Bytes& content) : file_(content) {}
  TempFile file_;
  std::string node_;
};

}  // namespace tamsintest
