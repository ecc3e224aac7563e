#include "tamsind/devices/DasdDevice.h"

#include <algorithm>
#include <cstring>


namespace tamsind {
namespace {

constexpr std::uint8_t kModePageCurrentAll = 0x3F;

// Header and the start of the flexible disk page: 8 heads, 32 sectors per track,
// 512 bytes per sector, 5000 kbit/s; the rest of the answer is zero.
constexpr std::uint8_t kModeSenseFlexibleDisk[16] = {0x23, 0x00, 0x00, 0x00, 0x05, 0x1E, 0x13, 0x88,
                                                     0x08, 0x20, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};

}  // namespace

DasdDevice::DasdDevice(platform::DriveOpener& opener, const std::string& path, const InquiryVendor& vendor)
    : hDevice(OpenDriveOrRaise(opener, path)), abInquiryVendor(vendor) {}

bool DasdDevice::Inquiry(ScsiRequest& req) {
  return AnswerInquiry(req, {0x00, 0x01, 0x01, "Remote DASD     "}, abInquiryVendor);
}

bool DasdDevice::ReadCapacity(ScsiRequest& req) {
  if (req.cbDataInAlloc != kCapacityLength) return false;
  PutCapacity(req, kReportedBlocks - 1, kBlockSize);
  SetStatus(req, kStatusGood);
  return true;
}

bool DasdDevice::Read10(ScsiRequest& req) {
  const BlockTransfer transfer = BlockTransferOf(req);
  const std::uint64_t bytes = std::uint64_t{transfer.blocks} * kBlockSize;
  if (!FitsDataIn(req, bytes)) return CheckCondition(req, kSenseInvalidField);
  if (std::uint64_t{transfer.lba} + transfer.blocks > kReportedBlocks) return CheckCondition(req, kSenseLbaOutOfRange);
  const long long read = hDevice->ReadAt(std::uint64_t{transfer.lba} * kBlockSize, req.pDataIn, bytes);
  // A drive smaller than the reported capacity ends short: that is a read error too.
  if (read != static_cast<long long>(bytes)) return CheckCondition(req, kSenseUnrecoveredRead);
  req.cbDataInUsed = static_cast<std::uint32_t>(bytes);
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusGood);
  return true;
}

bool DasdDevice::ModeSense6(ScsiRequest& req) {
  if (req.pCdb[2] != kModePageCurrentAll) return CheckCondition(req, kSenseInvalidField);
  // The answer carries the whole allocation, which must fit the data buffer.
  if (req.cbDataInAlloc > kDataBufferSize) return CheckCondition(req, kSenseInvalidField);
  std::memset(req.pDataIn, 0, std::max<std::uint32_t>(req.cbDataInAlloc, sizeof kModeSenseFlexibleDisk));
  std::memcpy(req.pDataIn, kModeSenseFlexibleDisk, sizeof kModeSenseFlexibleDisk);
  req.cbDataInUsed = req.cbDataInAlloc;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusGood);
  return true;
}

bool DasdDevice::RequestSense(ScsiRequest& req) {
  LayOutSense(req.pDataIn, kSenseCurrent, kSenseNoSense);
  req.cbDataInUsed = kSenseLongForm;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusGood);
  return true;
}

bool DasdDevice::PreventAllowMediumRemoval(ScsiRequest& req) {
  // Only "allow removal" is accepted: the medium cannot be locked.
  if (req.pCdb[4] != 0) return CheckCondition(req, kSenseInvalidField);
  return CompleteGood(req);
}

}  // namespace tamsind
