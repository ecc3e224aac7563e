#include "tamsind/devices/DeviceFactory.h"

#include "platform/SystemError.h"
#include "tamsind/core/Failure.h"
#include "tamsind/devices/IsoImageDevice.h"

namespace tamsind {
namespace {

constexpr std::size_t kDrivePathLimit = 8;     // "\\.\X:" and shorter forms
constexpr std::size_t kDriveLetterIndex = 4;   // the X of "\\.\X:"

bool IsFloppyLetter(char c) { return c == 'A' || c == 'a' || c == 'B' || c == 'b'; }

}  // namespace

DeviceClass ChooseDeviceClass(const std::string& path, DeviceKind kind) {
  const bool namesDrive = (!path.empty() && path[0] == '\\') || kind == kKindFloppy;
  if (!namesDrive || path.size() >= kDrivePathLimit) return DeviceClass::kIsoImage;
  const bool hasLetter = path.size() > kDriveLetterIndex;
  if ((hasLetter && IsFloppyLetter(path[kDriveLetterIndex])) || kind == kKindFloppy) return DeviceClass::kFloppy;
  if (kind == kKindDasd) return DeviceClass::kDasd;
  return DeviceClass::kPassThrough;
}

std::unique_ptr<StorageDevice> OpenDevice(const std::string& path, DeviceKind kind, const InquiryVendor& vendor) {
  switch (ChooseDeviceClass(path, kind)) {
    case DeviceClass::kIsoImage: return std::make_unique<IsoImageDevice>(path, vendor);
    default:
      // Drives are not served yet: they fail to open as a missing drive does.
      platform::SetLastSystemError(platform::kErrorFileNotFound);
      Raise(kFailOpenDevice);
  }
}

}  // namespace tamsind
