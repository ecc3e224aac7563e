// A medium that the server offers to the controller as a SCSI device.
//
// Devices live in the server's device table from creation to teardown and are used
// from the server's single thread only. A device answers one command at a time
// through `Execute`; it never sees a socket.
#pragma once

#include <array>
#include <cstdint>

#include "tamsind/devices/ScsiRequest.h"

namespace tamsind {

// Where a device's path came from; only floppy (2) and DASD (5) change the choice
// of device class.
enum DeviceKind : std::uint8_t {
  kKindConnect = 0,
  kKindIso = 1,
  kKindFloppy = 2,
  kKindHdd = 3,
  kKindCdrom = 4,
  kKindDasd = 5,
};

// Device type codes returned by GetDeviceType.
enum DeviceType : std::uint32_t {
  kDeviceTypeCdrom = 1,
  kDeviceTypeFloppy = 3,
  kDeviceTypeDasd = 4,
};

// The vendor identification of the last CONNECT header, shared by every device.
using InquiryVendor = std::array<std::uint8_t, 8>;

class StorageDevice {
 public:
  StorageDevice() = default;
  StorageDevice(const StorageDevice&) = delete;
  StorageDevice& operator=(const StorageDevice&) = delete;
  virtual ~StorageDevice() = default;

  virtual bool IsReadable() const = 0;
  virtual std::uint32_t GetDeviceType() const = 0;
  virtual std::uint32_t GetBlockCount() const = 0;
  virtual std::uint32_t GetBlockSize() const = 0;
  virtual bool IsMediumPresent() = 0;
  virtual bool IsMediumChanged() = 0;
  virtual bool IsRemovable() const = 0;
  virtual bool IsWritable() const = 0;
  virtual bool IsEmulated() const = 0;
  virtual bool ReadBlocks(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) = 0;
  virtual bool WriteBlocks(std::uint32_t lba, std::uint32_t count, const std::uint8_t* buffer) = 0;

  // Carries out one command: true when a handler completed it; false when it left
  // the command unanswered (the record then holds only what the handler wrote).
  virtual bool Execute(ScsiRequest& req) = 0;
  // After an unanswered Execute: true when the class has no handler for the opcode,
  // false when a handler refused the command's fields or buffer sizes.
  virtual bool LastCommandHadNoHandler() const = 0;

  // Updates the media state of a removable drive; nothing for fixed media.
  // May raise 0xE0000002 when the drive must be reopened and cannot.
  virtual void PollMedium() {}

  // Closes the file or drive before the server's teardown, where a failed close
  // must be reported: a floppy drive raises 0xE0000003. The destructor closes
  // quietly whatever was not closed here, since it may run while a failure unwinds.
  virtual void Close() {}
};

}  // namespace tamsind
