// Chooses the device class for a path and a device kind, and opens the device.
#pragma once

#include <memory>
#include <string>

#include "tamsind/devices/StorageDevice.h"

namespace tamsind {

enum class DeviceClass { kIsoImage, kFloppy, kDasd, kPassThrough };

// Short paths that begin with a backslash (or any short path given as a floppy)
// name a drive "\\.\X:"; everything else is an image file. `path` is UTF-8 and its
// length counts bytes.
DeviceClass ChooseDeviceClass(const std::string& path, DeviceKind kind);

// Opens the device that ChooseDeviceClass picks; raises 0xE0000002 when its file or
// drive cannot be opened.
std::unique_ptr<StorageDevice> OpenDevice(const std::string& path, DeviceKind kind, const InquiryVendor& vendor);

}  // namespace tamsind
