/*
 * Serves a floppy drive through a RemovableMedium that polls for the diskette and reopens the
 * drive after a change. Each SCSI handler first fills the data-in buffer or moves blocks. It then
 * calls CheckMedium, which sets GOOD or CHECK CONDITION with medium sense, so a missing or changed
 * diskette overrides an otherwise good answer. A pending change is cleared only once its sense has
 * reached the host, either through CheckMedium's long-form sense or through REQUEST SENSE.
 */
#include "tamsind/devices/FloppyDevice.h"

#include <cstdint>
#include <limits>

#include "tamsind/core/ByteOrder.h"
#include "tamsind/core/Failure.h"

namespace tamsind {

FloppyDevice::FloppyDevice(platform::DriveOpener& opener, const std::string& path, const InquiryVendor& vendor)
    : medium(opener, path), abInquiryVendor(vendor) {}

void FloppyDevice::Close() {
  if (!medium.Close()) Raise(kFailCloseDevice);
}

// Positioning takes a signed 32-bit distance from the start; beyond it, it fails.
bool FloppyDevice::DiskOffset(std::uint32_t lba, std::uint64_t& offset) {
  // The product is taken in 64 bits, so a large LBA cannot wrap. LBA 4194303 gives 2147483136 and
  // passes, while LBA 4194304 gives 2^31 and fails.
  offset = std::uint64_t{lba} * kBlockSize;
  return offset <= std::uint64_t{std::numeric_limits<std::int32_t>::max()};
}

bool FloppyDevice::ReadBlocks(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) {
  platform::Drive* drive = medium.Drive();
  std::uint64_t offset = 0;
  if (!drive || !DiskOffset(lba, offset)) return false;
  const std::uint64_t size = std::uint64_t{count} * kBlockSize;
  // A partial transfer counts as a failure; only the full byte count succeeds.
  return drive->ReadAt(offset, buffer, size) == static_cast<long long>(size);
}

bool FloppyDevice::WriteBlocks(std::uint32_t lba, std::uint32_t count, const std::uint8_t* buffer) {
  platform::Drive* drive = medium.Drive();
  std::uint64_t offset = 0;
  if (!drive || !DiskOffset(lba, offset)) return false;
  const std::uint64_t size = std::uint64_t{count} * kBlockSize;
  return drive->WriteAt(offset, buffer, size) == static_cast<long long>(size);
}

SenseCondition FloppyDevice::MediumCondition() {
  if (!IsMediumPresent()) return kSenseMediumAbsent;
  if (IsMediumChanged()) return kSenseMediumChanged;
  return kSenseNoSense;
}

bool FloppyDevice::CheckMedium(ScsiRequest& req) {
  const SenseCondition condition = MediumCondition();
  const bool ready = condition == kSenseNoSense;
  // Without a status byte, neither status nor sense is written, and the pending change stays set.
  if (req.cbStatus == 0) return ready;
  SetStatus(req, ready ? kStatusGood : kStatusCheckCondition);
  if (ready) return true;
  SetSense(req, kSenseCurrentInfoValid, condition);
  // The change counts as reported only once the host has its sense.
  if (condition == kSenseMediumChanged && req.cbSenseUsed == kSenseLongForm) medium.ClearMediumChanged();
  return false;
}

bool FloppyDevice::TestUnitReady(ScsiRequest& req) {
  req.cbDataInUsed = 0;
  req.cbSenseUsed = 0;
  // The request always counts as answered; readiness travels only in the status and sense.
  CheckMedium(req);
  return true;
}

bool FloppyDevice::Inquiry(ScsiRequest& req) {
  return AnswerInquiry(req, {0x00, 0x00, 0x02, "HalvardVolume FD"}, abInquiryVendor);
}

bool FloppyDevice::ReadCapacity(ScsiRequest& req) {
  // Any allocation other than exactly the capacity length leaves the command unanswered.
  if (req.cbDataInAlloc != kCapacityLength) return false;
  // The last LBA is reported, not the count: 2879 for 2880 blocks.
  PutCapacity(req, kBlockCount - 1, kBlockSize);
  CheckMedium(req);
  return true;
}

bool FloppyDevice::Read10(ScsiRequest& req) {
  const BlockTransfer transfer = BlockTransferOf(req);
  const std::uint64_t bytes = std::uint64_t{transfer.blocks} * kBlockSize;
  // Example: 65535 blocks is 33,553,920 bytes. That must fit both the host's allocation and the
  // server buffer, or the field is invalid.
  if (!FitsDataIn(req, bytes)) return CheckCondition(req, kSenseInvalidField);
  const bool read = ReadBlocks(transfer.lba, transfer.blocks, req.pDataIn);
  // A failed read returns no data bytes at all.
  req.cbDataInUsed = read ? static_cast<std::uint32_t>(bytes) : 0;
  req.cbSenseUsed = 0;
  // A missing or changed diskette tells the host more than the read error it caused.
  if (CheckMedium(req) && !read) return CheckCondition(req, kSenseUnrecoveredRead);
  return true;
}

bool FloppyDevice::Write10(ScsiRequest& req) {
  const BlockTransfer transfer = BlockTransferOf(req);
  if (!FitsDataOut(req, std::uint64_t{transfer.blocks} * kBlockSize)) return CheckCondition(req, kSenseInvalidField);
  req.cbDataInUsed = 0;
  req.cbSenseUsed = 0;
  // Every write failure is reported as write protected, in short-form sense.
  if (WriteBlocks(transfer.lba, transfer.blocks, req.pDataOut)) {
    CheckMedium(req);
    return true;
  }
  SetStatus(req, kStatusCheckCondition);
  SetSense(req, kSenseCurrentInfoValid, kSenseWriteProtected, kSenseShortForm);
  return true;
}

bool FloppyDevice::ModeSense6(ScsiRequest& req) {
  // Returns the same fixed mode page as the CD image.
  PutData(req, kModeSenseCdCapabilities, sizeof kModeSenseCdCapabilities);
  CheckMedium(req);
  return true;
}

bool FloppyDevice::ReadFormatCapacities(ScsiRequest& req) {
  // The header's byte 3 gives a capacity list length of 8, that is one descriptor: the block
  // count, a descriptor type, then the block size.
  std::uint8_t answer[12] = {0x00, 0x00, 0x00, 0x08};
  StoreBE32(answer + 4, kBlockCount);
  answer[8] = 0x02;  // formatted medium
  answer[9] = 0x00;
  // The block length fills three big-endian bytes, 9 to 11: 512 is stored as 00 02 00.
  answer[10] = kBlockSize >> 8;
  answer[11] = kBlockSize & 0xFF;
  PutData(req, answer, sizeof answer);
  CheckMedium(req);
  return true;
}

bool FloppyDevice::RequestSense(ScsiRequest& req) {
  const SenseCondition condition = MediumCondition();
  // The sense goes into the data-in buffer, because REQUEST SENSE returns it as data.
  LayOutSense(req.pDataIn, kSenseCurrentInfoValid, condition);
  if (condition == kSenseMediumChanged) medium.ClearMediumChanged();
  req.cbDataInUsed = kSenseLongForm;
  req.cbSenseUsed = 0;
  // Completes GOOD even when the sense describes an absent or changed diskette.
  SetStatus(req, kStatusGood);
  return true;
}

}  // namespace tamsind
