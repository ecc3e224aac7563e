/*
 * Opens the storage device that a path names. A path under /dev that is a block device opens
 * directly as a drive node. Any other path is first sorted by ChooseDeviceClass: an image file
 * becomes an IsoImageDevice, and a drive path "\\.\X:" has its letter looked up in the
 * DriveLetterMap. The node found is then opened through the DriveOpener as a floppy, DASD or
 * pass-through device.
 */
#include "tamsind/devices/DeviceFactory.h"

#include "platform/SystemError.h"
#include "tamsind/core/Failure.h"
#include "tamsind/devices/DasdDevice.h"
#include "tamsind/devices/FloppyDevice.h"
#include "tamsind/devices/IsoImageDevice.h"
#include "tamsind/devices/PassThroughDevice.h"

namespace tamsind {
namespace {

constexpr std::size_t kDrivePathLimit = 8;     // "\\.\X:" and shorter forms
constexpr std::size_t kDriveLetterIndex = 4;   // the X of "\\.\X:"
constexpr char kDeviceFolder[] = "/dev/";
constexpr char kFloppyNodePrefix[] = "fd";

bool IsFloppyLetter(char c) { return c == 'A' || c == 'a' || c == 'B' || c == 'b'; }

bool IsUnderDeviceFolder(const std::string& path) { return path.rfind(kDeviceFolder, 0) == 0; }

// The node that a drive path's letter maps to; a drive that does not exist fails to
// open as a missing drive does.
std::string NodeOfDrivePath(const std::string& path, const DriveLetterMap& letters) {
  std::optional<std::string> node;
  // A path of four bytes or fewer has no letter byte, so it gets no node and fails like an
  // unmapped letter.
  if (path.size() > kDriveLetterIndex) node = letters.NodeFor(path[kDriveLetterIndex]);
  if (!node) {
    // The system error is set before raising, so the failure reads as a missing file.
    platform::SetLastSystemError(platform::kErrorFileNotFound);
    Raise(kFailOpenDevice);
  }
  return *node;
}

std::unique_ptr<StorageDevice> OpenDrive(DeviceClass deviceClass, const std::string& node, const InquiryVendor& vendor,
                                         platform::DriveOpener& opener) {
  // ChooseBlockNodeClass never yields kIsoImage, and OpenDevice returns before this for it, so the
  // default case only receives kPassThrough.
  switch (deviceClass) {
    case DeviceClass::kFloppy: return std::make_unique<FloppyDevice>(opener, node, vendor);
    case DeviceClass::kDasd: return std::make_unique<DasdDevice>(opener, node, vendor);
    default: return std::make_unique<PassThroughDevice>(opener, node);
  }
}

}  // namespace

DeviceClass ChooseDeviceClass(const std::string& path, DeviceKind kind) {
  // With the floppy kind, a short path counts as a drive path even without a leading backslash;
  // its fifth byte is then read as the letter.
  const bool namesDrive = (!path.empty() && path[0] == '\\') || kind == kKindFloppy;
  // Example: "\\.\A:" is six bytes, below the limit of eight, so it names a drive; "C:\disc.iso"
  // has no leading backslash and opens as an image.
  if (!namesDrive || path.size() >= kDrivePathLimit) return DeviceClass::kIsoImage;
  const bool hasLetter = path.size() > kDriveLetterIndex;
  // Letters A and B are floppies whatever the kind. For example, "\\.\D:" is a DASD with the DASD
  // kind and pass-through otherwise.
  if ((hasLetter && IsFloppyLetter(path[kDriveLetterIndex])) || kind == kKindFloppy) return DeviceClass::kFloppy;
  if (kind == kKindDasd) return DeviceClass::kDasd;
  return DeviceClass::kPassThrough;
}

DeviceClass ChooseBlockNodeClass(const std::string& path, DeviceKind kind) {
  // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // "/dev/fd0" gives "fd0", a floppy.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (kind == kKindFloppy || name.rfind(kFloppyNodePrefix, 0) == 0) return DeviceClass::kFloppy;
  if (kind == kKindDasd) return DeviceClass::kDasd;
  return DeviceClass::kPassThrough;
}

std::unique_ptr<StorageDevice> OpenDevice(const std::string& path, DeviceKind kind, const InquiryVendor& vendor,
                                          const DriveAccess& drives) {
  // rfind(prefix, 0) == 0 is a starts-with test. A regular file under /dev falls through to
  // ChooseDeviceClass.
  if (IsUnderDeviceFolder(path) && platform::IsBlockDevice(path)) {
    return OpenDrive(ChooseBlockNodeClass(path, kind), path, vendor, drives.opener);
  }
  const DeviceClass deviceClass = ChooseDeviceClass(path, kind);
  if (deviceClass == DeviceClass::kIsoImage) return std::make_unique<IsoImageDevice>(path, vendor);
  return OpenDrive(deviceClass, NodeOfDrivePath(path, drives.letters), vendor, drives.opener);
}

}  // namespace tamsind
