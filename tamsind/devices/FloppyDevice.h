// A floppy drive of the workstation shown to the controller as a removable
// direct-access device holding a 1.44 MB diskette (2880 blocks of 512 bytes). Reads
// and writes the diskette block by block and reports diskettes removed and inserted
// with the sense data a host expects.
//
// Owned by the server's device table; server thread only. The select loop polls it
// on every pass (device type 3).
#pragma once

#include <string>

#include "tamsind/devices/RemovableMedium.h"
#include "tamsind/devices/ScsiDevice.h"

namespace tamsind {

class FloppyDevice final : public ScsiDevice {
 public:
  // Opens the drive at `path` through `opener`; raises 0xE0000002 when it cannot.
  FloppyDevice(platform::DriveOpener& opener, const std::string& path, const InquiryVendor& vendor);

  static constexpr std::uint32_t kBlockCount = 2880;
  static constexpr std::uint32_t kBlockSize = 512;

  bool IsReadable() const override { return true; }
  std::uint32_t GetDeviceType() const override { return kDeviceTypeFloppy; }
  std::uint32_t GetBlockCount() const override { return kBlockCount; }
  std::uint32_t GetBlockSize() const override { return kBlockSize; }
  bool IsMediumPresent() override { return medium.PolledMediumPresent(); }
  bool IsMediumChanged() override { return medium.PolledMediumChanged(); }
  bool IsRemovable() const override { return true; }
  bool IsWritable() const override { return true; }
  bool IsEmulated() const override { return true; }
  bool ReadBlocks(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) override;
  bool WriteBlocks(std::uint32_t lba, std::uint32_t count, const std::uint8_t* buffer) override;
  void PollMedium() override { medium.PollMedium(); }
  // Raises 0xE0000003 when the drive fails to close.
  void Close() override;

 protected:
  bool CanPassThrough() const override { return false; }
  platform::Drive* DeviceDrive() override { return medium.Drive(); }
  bool TestUnitReady(ScsiRequest& req) override;
  bool Inquiry(ScsiRequest& req) override;
  bool ReadCapacity(ScsiRequest& req) override;
  bool Read10(ScsiRequest& req) override;
  bool Write10(ScsiRequest& req) override;
  bool ModeSense6(ScsiRequest& req) override;
  bool ReadFormatCapacities(ScsiRequest& req) override;
  bool RequestSense(ScsiRequest& req) override;

 private:
  // Sets status and sense from the medium state (no diskette, changed, or GOOD) and
  // reports the change once; true when the medium is ready.
  bool CheckMedium(ScsiRequest& req);
  // The sense that describes the medium state: no diskette, changed, or none.
  SenseCondition MediumCondition();
  // The byte offset of `lba` as a signed 32-bit distance; false when it is negative.
  static bool DiskOffset(std::uint32_t lba, std::uint64_t& offset);

  RemovableMedium medium;
  const InquiryVendor& abInquiryVendor;
};

}  // namespace tamsind
