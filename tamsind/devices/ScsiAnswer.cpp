/*
 * Gathers helpers that the device classes use to answer SCSI commands in a request's own buffers.
 * They lay out fixed-format sense, set status only where a status byte exists, and copy answers
 * into data-in. They also build READ CAPACITY and INQUIRY replies, parse READ/WRITE(10) CDBs, and
 * check transfer sizes against both the host allocation and the server buffer. PutData sets no
 * status; the Complete helpers add it.
 */
#include "tamsind/devices/ScsiAnswer.h"

#include <algorithm>
#include <cstring>

#include "tamsind/core/ByteOrder.h"

namespace tamsind {

const std::uint8_t kModeSenseCdCapabilities[32] = {
    0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x18, 0x07, 0x00, 0x77, 0x63, 0x2D, 0x23,
    0x21, 0x00, 0x00, 0xFF, 0x00, 0x80, 0x21, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

void LayOutSense(std::uint8_t* out, std::uint8_t responseCode, SenseCondition condition, std::uint32_t length) {
  // Zeroing first leaves every field not set below as zero.
  std::memset(out, 0, length);
  out[0] = responseCode;
  out[2] = condition.key;
  // Byte 7 counts the sense bytes that follow the first eight.
  out[7] = static_cast<std::uint8_t>(length - 8);
  out[12] = condition.asc;
  out[13] = condition.ascq;
}

void SetStatus(ScsiRequest& req, std::uint8_t status) {
  // Without a status buffer, the request completes with no status written.
  if (req.cbStatus != 0 && req.pStatus) *req.pStatus = status;
}

void SetSense(ScsiRequest& req, std::uint8_t responseCode, SenseCondition condition, std::uint32_t length) {
  // A sense buffer that is too small is left untouched, and cbSenseUsed keeps its previous value.
  if (req.cbSenseAlloc < length || !req.pSense) return;
  LayOutSense(req.pSense, responseCode, condition, length);
  req.cbSenseUsed = length;
}

bool CompleteCheckCondition(ScsiRequest& req, std::uint8_t responseCode, SenseCondition condition) {
  req.cbDataInUsed = 0;
  // Sense is cleared first, so a skipped SetSense leaves no stale sense counted.
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusCheckCondition);
  SetSense(req, responseCode, condition);
  return true;
}

void PutData(ScsiRequest& req, const std::uint8_t* bytes, std::uint32_t size) {
  std::memcpy(req.pDataIn, bytes, size);
  req.cbDataInUsed = size;
  req.cbSenseUsed = 0;
}

bool CompleteWithData(ScsiRequest& req, const std::uint8_t* bytes, std::uint32_t size) {
  PutData(req, bytes, size);
  SetStatus(req, kStatusGood);
  return true;
}

void PutCapacity(ScsiRequest& req, std::uint32_t lastLba, std::uint32_t blockSize) {
  // The answer is the last LBA, then the block size, both big-endian. For the floppy, 2879 and 512
  // give 00 00 0B 3F 00 00 02 00.
  std::uint8_t answer[kCapacityLength];
  StoreBE32(answer, lastLba);
  StoreBE32(answer + 4, blockSize);
  PutData(req, answer, sizeof answer);
}

bool AnswerInquiry(ScsiRequest& req, const InquiryIdentity& identity, const InquiryVendor& vendor) {
  // Too small an allocation leaves the command unanswered.
  if (req.cbDataInAlloc < kInquiryLength) return false;
  // Byte 1 bit 7 marks the medium removable, and byte 4 gives the additional length. The vendor
  // sits at byte 8, the 16-byte product at 16, and the revision at 32.
  std::uint8_t d[kInquiryLength] = {identity.bPeripheralType, 0x80, identity.bVersion, identity.bResponseFormat, 0x1F};
  std::copy(vendor.begin(), vendor.end(), d + 8);
  std::memcpy(d + 16, identity.pszProduct, 16);
  std::memcpy(d + 32, "1.00", 4);
  return CompleteWithData(req, d, sizeof d);
}

// These are the READ/WRITE(10) fields: the LBA in CDB bytes 2 to 5, and the block count in bytes 7
// to 8.
BlockTransfer BlockTransferOf(const ScsiRequest& req) { return {LoadBE32(req.pCdb + 2), LoadBE16(req.pCdb + 7)}; }

bool FitsDataIn(const ScsiRequest& req, std::uint64_t bytes) {
  return bytes <= req.cbDataInAlloc && bytes <= kDataBufferSize;
}

bool FitsDataOut(const ScsiRequest& req, std::uint64_t bytes) {
  return bytes <= req.cbDataOut && bytes <= kDataBufferSize;
}

std::uint8_t OpcodeOf(const ScsiRequest& req) {
  // A request without a CDB yields kOpNone, so opcode checks never read a null pointer.
  return req.pCdb && req.cbCdb >= 1 ? req.pCdb[0] : std::uint8_t{kOpNone};
}

}  // namespace tamsind
