// A drive of the workstation, opened raw, shown to the controller as a removable
// direct-access device of fixed size ("DASD": 251,904 blocks of 512 bytes) whatever
// the size of the drive behind it. Keeps no media state: the medium is always there.
//
// Owned by the server's device table; server thread only.
#pragma once

#include <memory>
#include <string>

#include "tamsind/devices/ScsiDevice.h"

namespace tamsind {

class DasdDevice final : public ScsiDevice {
 public:
  // Opens the drive at `path` through `opener`; raises 0xE0000002 when it cannot.
  DasdDevice(platform::DriveOpener& opener, const std::string& path, const InquiryVendor& vendor);

  static constexpr std::uint32_t kBlockSize = 512;
  // The capacity reported to the host, whatever the drive holds.
  static constexpr std::uint32_t kReportedBlocks = 251904;

  bool IsReadable() const override { return true; }
  std::uint32_t GetDeviceType() const override { return kDeviceTypeDasd; }
  std::uint32_t GetBlockCount() const override { return 100; }
  std::uint32_t GetBlockSize() const override { return kBlockSize; }
  bool IsMediumPresent() override { return true; }
  bool IsMediumChanged() override { return false; }
  bool IsRemovable() const override { return false; }
  bool IsWritable() const override { return true; }
  bool IsEmulated() const override { return true; }
  bool ReadBlocks(std::uint32_t, std::uint32_t, std::uint8_t*) override { return false; }
  bool WriteBlocks(std::uint32_t, std::uint32_t, const std::uint8_t*) override { return false; }

 protected:
  bool CanPassThrough() const override { return false; }
  platform::Drive* DeviceDrive() override { return hDevice.get(); }
  std::uint8_t SenseResponseCode() const override { return kSenseCurrent; }
  bool TestUnitReady(ScsiRequest& req) override { return CompleteGood(req); }
  bool Inquiry(ScsiRequest& req) override;
  bool ReadCapacity(ScsiRequest& req) override;
  bool Read10(ScsiRequest& req) override;
  bool Write10(ScsiRequest& req) override { return WriteWithInferredBlockSize(req); }
  bool ModeSense6(ScsiRequest& req) override;
  bool ReadFormatCapacities(ScsiRequest& req) override { return CheckCondition(req, kSenseNoSense); }
  bool RequestSense(ScsiRequest& req) override;
  bool PreventAllowMediumRemoval(ScsiRequest& req) override;

 private:
  std::unique_ptr<platform::Drive> hDevice;
  const InquiryVendor& abInquiryVendor;
};

}  // namespace tamsind
