// An image file shown to the controller as a read-only CD-ROM drive with 2048-byte
// blocks that always holds a disc. Answers from the file and from constants; keeps
// no state beyond the open file. Server thread only.
#pragma once

#include <string>

#include "platform/ImageFile.h"
#include "tamsind/devices/ScsiDevice.h"

namespace tamsind {

class IsoImageDevice final : public ScsiDevice {
 public:
  // Opens the image; raises 0xE0000002 when it cannot.
  IsoImageDevice(const std::string& path, const InquiryVendor& vendor);

  static constexpr std::uint32_t kBlockSize = 2048;

  bool IsReadable() const override { return true; }
  std::uint32_t GetDeviceType() const override { return kDeviceTypeCdrom; }
  std::uint32_t GetBlockCount() const override { return 100; }
  std::uint32_t GetBlockSize() const override { return kBlockSize; }
  bool IsMediumPresent() override { return true; }
  bool IsMediumChanged() override { return false; }
  bool IsRemovable() const override { return false; }
  bool IsWritable() const override { return false; }
  bool IsEmulated() const override { return true; }
  bool ReadBlocks(std::uint32_t, std::uint32_t, std::uint8_t*) override { return false; }
  bool WriteBlocks(std::uint32_t, std::uint32_t, const std::uint8_t*) override { return false; }

 protected:
  bool CanPassThrough() const override { return false; }
  bool TestUnitReady(ScsiRequest& req) override { return CompleteGood(req); }
  bool Inquiry(ScsiRequest& req) override;
  bool GetConfiguration(ScsiRequest& req) override;
  bool ReadCapacity(ScsiRequest& req) override;
  bool ReadToc(ScsiRequest& req) override;
  bool Read10(ScsiRequest& req) override;
  bool ModeSense6(ScsiRequest& req) override;
  bool GetEventStatusNotification(ScsiRequest& req) override;

 private:
  platform::ImageFile hDevice;
  const InquiryVendor& abInquiryVendor;
};

}  // namespace tamsind
