#include "tamsind/devices/PassThroughDevice.h"

namespace tamsind {

PassThroughDevice::PassThroughDevice(platform::DriveOpener& opener, const std::string& path)
    : medium(opener, path) {}

bool PassThroughDevice::PassThrough(ScsiRequest& req) {
  const bool delivered = ScsiDevice::PassThrough(req);
  PollMedium();
  if (!delivered) {
    // The drive never saw the command: answered as the drive being unreachable,
    // as a failed READ(10) of this class is.
    CheckCondition(req, kSenseNotReady);
    return false;
  }
  if (ShouldReportArrival(req)) {
    SetSense(req, kSenseCurrentInfoValid, kSenseNotReady);
    medium.ClearMediumChanged();
  }
  return true;
}

// Tested in this order, so the drive is asked again only after a GOOD command; GET
// EVENT STATUS NOTIFICATION is how hosts learn of media, so it never carries it.
bool PassThroughDevice::ShouldReportArrival(const ScsiRequest& req) {
  return req.cbStatus != 0 && req.pStatus && *req.pStatus == kStatusGood && IsMediumPresent() && IsMediumChanged() &&
         req.cbSenseUsed == 0 && req.cbSenseAlloc >= kSenseLongForm &&
         OpcodeOf(req) != kOpGetEventStatusNotification;
}

bool PassThroughDevice::Read10(ScsiRequest& req) {
  const BlockTransfer transfer = BlockTransferOf(req);
  // Without a transfer length there is no block size to infer, and nothing to read.
  if (transfer.blocks == 0) return CompleteGood(req);
  if (!FitsDataIn(req, req.cbDataInAlloc)) return CheckCondition(req, kSenseInvalidField);
  const std::uint64_t offset = std::uint64_t{req.cbDataInAlloc / transfer.blocks} * transfer.lba;
  req.cbDataInUsed = req.cbDataInAlloc;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusGood);
  platform::Drive* drive = medium.Drive();
  if (drive && drive->ReadAt(offset, req.pDataIn, req.cbDataInAlloc) >= 0) return true;
  SetStatus(req, kStatusCheckCondition);
  SetSense(req, kSenseCurrentInfoValid, kSenseNotReady);
  return true;
}

}  // namespace tamsind
