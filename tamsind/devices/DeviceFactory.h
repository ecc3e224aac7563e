// Chooses the device class for a path and a device kind, and opens the device.
#pragma once

#include <memory>
#include <string>

#include "platform/Drive.h"
#include "tamsind/devices/DriveLetterMap.h"
#include "tamsind/devices/StorageDevice.h"

namespace tamsind {

enum class DeviceClass { kIsoImage, kFloppy, kDasd, kPassThrough };

// Short paths that begin with a backslash (or any short path given as a floppy)
// name a drive "\\.\X:"; everything else is an image file. `path` is UTF-8 and its
// length counts bytes.
DeviceClass ChooseDeviceClass(const std::string& path, DeviceKind kind);

// The class for a block device node named directly (such as "/dev/sr0"): a floppy
// for the floppy kind or an "fd" node, a DASD for the DASD kind, else pass-through.
DeviceClass ChooseBlockNodeClass(const std::string& path, DeviceKind kind);

// Where drives come from: the letters of drive paths, and the opener of nodes.
struct DriveAccess {
  const DriveLetterMap& letters;
  platform::DriveOpener& opener;
};

// Opens the device for `path`: a node under /dev that is a block device is a drive
// (ChooseBlockNodeClass), anything else goes by ChooseDeviceClass, and a drive path
// opens the node its letter maps to. Raises 0xE0000002 when the file or drive
// cannot be opened, also for a letter with no node.
std::unique_ptr<StorageDevice> OpenDevice(const std::string& path, DeviceKind kind, const InquiryVendor& vendor,
                                          const DriveAccess& drives);

}  // namespace tamsind
