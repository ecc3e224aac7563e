/*
 * Routes each CDB opcode to a handler a class may override, and forwards unhandled commands to a
 * real drive through one static page-aligned transfer area. It also holds the completions that
 * write status and sense into the request record. Execute clears the no-handler flag first. A
 * handler then either completes the command itself or reaches DefaultHandler, and only there, when
 * the class cannot pass through, does the flag become true.
 */
#include "tamsind/devices/ScsiDevice.h"

#include <algorithm>
#include <cstring>

#include "tamsind/core/Failure.h"

namespace tamsind {
namespace {

// The one pass-through transfer area of the server: drives transfer directly from
// and into page-aligned memory, and commands never overlap.
alignas(kDataBufferAlignment) std::uint8_t abTransferData[kDataBufferSize];

}  // namespace

bool ScsiDevice::Execute(ScsiRequest& req) {
  // Cleared on every command so LastCommandHadNoHandler reflects only this one; only
  // DefaultHandler sets it again.
  bNoHandler = false;
  // A record without a CDB yields FFh, which matches no case and so lands in DefaultHandler.
  switch (OpcodeOf(req)) {
    case kOpTestUnitReady: return TestUnitReady(req);
    case kOpRequestSense: return RequestSense(req);
    case kOpInquiry: return Inquiry(req);
    case kOpModeSense6: return ModeSense6(req);
    case kOpPreventAllowMediumRemoval: return PreventAllowMediumRemoval(req);
    case kOpReadFormatCapacities: return ReadFormatCapacities(req);
    case kOpReadCapacity10: return ReadCapacity(req);
    case kOpRead10: return Read10(req);
    case kOpWrite10: return Write10(req);
    case kOpReadToc: return ReadToc(req);
    case kOpGetConfiguration: return GetConfiguration(req);
    case kOpGetEventStatusNotification: return GetEventStatusNotification(req);
    default: return DefaultHandler(req);
  }
}

bool ScsiDevice::PassThrough(ScsiRequest& req) {
  req.cbDataInUsed = 0;
  req.cbSenseUsed = 0;
  // One area serves both directions, so it is sized for the larger: for example 512 bytes
  // allocated in and 0 sent out gives 512.
  const std::uint32_t cbTransfer = std::max(req.cbDataInAlloc, req.cbDataOut);
  // Checked before any copy into the 196608-byte area, so an oversized request is answered with
  // CHECK CONDITION and never reaches memcpy.
  if (cbTransfer > kDataBufferSize) return CheckCondition(req, kSenseInvalidField);
  // The drive transfers from the page-aligned area, so outgoing bytes must be staged there first.
  if (req.cbDataOut > 0) std::memcpy(abTransferData, req.pDataOut, req.cbDataOut);
  platform::Drive* drive = DeviceDrive();
  // A CDB longer than 16 bytes is refused as the driver refuses it.
  if (!drive || req.cbCdb > kMaxCdbLength) return false;

  platform::PassThroughCommand command;
  command.pCdb = req.pCdb;
  command.cbCdb = static_cast<std::uint8_t>(req.cbCdb);
  command.bDirection = req.bFlags;
  command.pData = abTransferData;
  command.cbData = cbTransfer;
  command.cTimeoutSeconds = req.cTimeoutSeconds;
  platform::PassThroughResult result;
  // A command the drive could not take leaves the record unanswered; the caller sees false.
  if (!drive->PassThrough(command, result)) return false;

  req.cbDataInUsed = result.cbTransferred;
  // Data in is copied back only when the host's buffer holds every transferred byte.
  if (req.pDataIn && req.cbDataInAlloc >= result.cbTransferred) {
    std::memcpy(req.pDataIn, abTransferData, result.cbTransferred);
  }
  // Sense is copied only when it fits whole; otherwise cbSenseUsed keeps the 0 set at the start.
  if (req.pSense && req.cbSenseAlloc >= result.cbSense) {
    std::memcpy(req.pSense, result.abSense, result.cbSense);
    req.cbSenseUsed = result.cbSense;
  }
  SetStatus(req, result.bScsiStatus);
  req.cbStatus = 1;
  return true;
}

bool ScsiDevice::DefaultHandler(ScsiRequest& req) {
  // A class that can pass through never reports a missing handler: the real drive answers instead.
  if (CanPassThrough()) return PassThrough(req);
  bNoHandler = true;
  return false;
}

// Both used counts are reset so no size left by an earlier step is reported with the status.
bool ScsiDevice::CompleteGood(ScsiRequest& req) {
  req.cbDataInUsed = 0;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusGood);
  return true;
}

bool ScsiDevice::CompleteNoData(ScsiRequest& req) {
  req.cbDataInUsed = 0;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusNoData);
  return true;
}

// Byte 0 comes from the class's SenseResponseCode, so the same condition may carry F0h or 70h
// depending on the device.
bool ScsiDevice::CheckCondition(ScsiRequest& req, SenseCondition condition) {
  return CompleteCheckCondition(req, SenseResponseCode(), condition);
}

bool ScsiDevice::WriteWithInferredBlockSize(ScsiRequest& req) {
  // Block size is data out divided by blocks: 4096 bytes over 2 blocks gives 2048, and LBA 10 then
  // starts at byte 20480.
  const BlockTransfer transfer = BlockTransferOf(req);
  // Without a transfer length there is no block size to infer, and nothing to write.
  if (transfer.blocks == 0) return CompleteGood(req);
  if (!FitsDataOut(req, req.cbDataOut)) return CheckCondition(req, kSenseInvalidField);
  // Widened to 64 bits before multiplying, since 2048 × 3,000,000 already exceeds 32 bits.
  const std::uint64_t offset = std::uint64_t{req.cbDataOut / transfer.blocks} * transfer.lba;
  platform::Drive* drive = DeviceDrive();
  // Without a drive the count is -1, which the next check turns into a write error.
  const long long written = drive ? drive->WriteAt(offset, req.pDataOut, req.cbDataOut) : -1;
  // The host must not believe data was written that was not.
  if (written != static_cast<long long>(req.cbDataOut)) return CheckCondition(req, kSenseWriteError);
  return CompleteGood(req);
}

std::unique_ptr<platform::Drive> ScsiDevice::OpenDriveOrRaise(platform::DriveOpener& opener, const std::string& path) {
  std::unique_ptr<platform::Drive> drive = opener.Open(path);
  if (!drive) Raise(kFailOpenDevice);
  return drive;
}

}  // namespace tamsind
