/*
 * Presents an image file as a CD-ROM. Blocks are read from a platform::ImageFile. INQUIRY, READ
 * TOC, GET EVENT STATUS NOTIFICATION, MODE SENSE and GET CONFIGURATION are answered from fixed
 * byte tables. READ(10) hands out a memory view of the image when one is available, and otherwise
 * copies into the data-in buffer. Handlers that return false leave the command unanswered.
 */
#include "tamsind/devices/IsoImageDevice.h"

#include <algorithm>
#include <cstring>

#include "tamsind/core/ByteOrder.h"
#include "tamsind/core/Failure.h"

namespace tamsind {
namespace {

// Copies a constant answer into the data-in buffer and completes GOOD.
template <std::size_t N>
bool Answer(ScsiRequest& req, const std::uint8_t (&bytes)[N]) {
  // N comes from the array type, so every table is sent whole.
  return CompleteWithData(req, bytes, N);
}

// ReadToc picks a table by CDB byte 1: 0x02 gets this table and 0x00 the shorter one.
constexpr std::uint8_t kTocMsf[20] = {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00,
                                      0x02, 0x00, 0x00, 0x14, 0xAA, 0x00, 0x00, 0xFF, 0x3B, 0x4A};
constexpr std::uint8_t kTocLba[12] = {0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// GetEventStatusNotification picks one of these by the exact value of CDB byte 4.
constexpr std::uint8_t kEventMedia[8] = {0x00, 0x06, 0x04, 0x52, 0x00, 0x02, 0x00, 0x00};
constexpr std::uint8_t kEventDeviceBusy[8] = {0x00, 0x06, 0x06, 0x52, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kEventOperationalChange[8] = {0x00, 0x06, 0x01, 0x52, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kEventNone[8] = {};

constexpr std::uint8_t kFeatureList[80] = {
    0x00, 0x00, 0x03, 0x04, 0x00, 0x08, 0x01, 0x00,                          // profile list: CD-ROM
    0x00, 0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x02,                          // core: ATAPI
    0x00, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00,                          // morphing
    0x00, 0x03, 0x03, 0x04, 0x29, 0x00, 0x00, 0x00,                          // removable medium
    0x00, 0x10, 0x01, 0x08, 0x00, 0x00, 0x08, 0x00, 0x00, 0x01, 0x01, 0x00,  // random readable
    0x00, 0x1E, 0x01, 0x04, 0x01, 0x00, 0x00, 0x00,                          // CD read
    0x01, 0x00, 0x03, 0x00,                                                  // power management
    0x01, 0x05, 0x03, 0x00,                                                  // timeout
    0xFF, 0xDE, 0x03, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // vendor specific
    0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x05, 0x80};
// Byte 3 of the header holds the data length, and GetConfiguration overwrites it for each answer.
constexpr std::uint8_t kFeatureHeaderLength = 8;
constexpr std::uint8_t kFeatureListDataLength = 0x54;
// Request type 2 sends only this many leading bytes of kFeatureList.
constexpr std::uint8_t kProfileListFeatureLength = 8;


}  // namespace

IsoImageDevice::IsoImageDevice(const std::string& path, const InquiryVendor& vendor) : abInquiryVendor(vendor) {
  if (!hDevice.Open(path)) Raise(kFailOpenDevice);
}

bool IsoImageDevice::Inquiry(ScsiRequest& req) {
  return AnswerInquiry(req, {0x05, 0x00, 0x32, "Remote Iso CDROM"}, abInquiryVendor);
}

bool IsoImageDevice::ReadCapacity(ScsiRequest& req) {
  if (req.cbDataInAlloc != kCapacityLength) return false;
  std::uint64_t size = 0;
  // If the image size cannot be read, the command completes with an unrecovered read error.
  if (!hDevice.Size(size)) return CompleteCheckCondition(req, kSenseCurrentInfoValid, kSenseUnrecoveredRead);
  // READ CAPACITY(10) cannot express more blocks; FFFFFFFFh tells the host so.
  const std::uint64_t lastLba = size / kBlockSize - 1;
  PutCapacity(req, static_cast<std::uint32_t>(std::min<std::uint64_t>(lastLba, 0xFFFFFFFFu)), kBlockSize);
  SetStatus(req, kStatusGood);
  return true;
}

bool IsoImageDevice::Read10(ScsiRequest& req) {
  const BlockTransfer transfer = BlockTransferOf(req);
  // Example: 16 blocks are 32768 bytes.
  const std::uint32_t bytes = std::uint32_t{transfer.blocks} * kBlockSize;
  if (!FitsDataIn(req, bytes)) return CompleteCheckCondition(req, kSenseCurrentInfoValid, kSenseInvalidField);
  const std::uint64_t offset = std::uint64_t{transfer.lba} * kBlockSize;
  // Blocks already in memory are sent from there: one copy fewer per read.
  req.pDataInView = hDevice.View(offset, bytes);
  if (!req.pDataInView) {
    long long got = hDevice.ReadAt(offset, req.pDataIn, bytes);
    // Only a negative count is an error; a short count is padded below.
    if (got < 0) return CompleteCheckCondition(req, kSenseCurrentInfoValid, kSenseUnrecoveredRead);
    // Past the end of the image the blocks read as zeros, never as an earlier command's bytes.
    std::memset(req.pDataIn + got, 0, bytes - static_cast<std::uint32_t>(got));
  }
  // The full requested length is reported even when part of it was zero padding.
  req.cbDataInUsed = bytes;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusGood);
  return true;
}

bool IsoImageDevice::ReadToc(ScsiRequest& req) {
  // Any other byte-1 value leaves the command unanswered.
  switch (req.pCdb[1]) {
    case 0x02: return Answer(req, kTocMsf);
    case 0x00: return Answer(req, kTocLba);
    default: return false;
  }
}

bool IsoImageDevice::ModeSense6(ScsiRequest& req) {
  return CompleteWithData(req, kModeSenseCdCapabilities, sizeof kModeSenseCdCapabilities);
}

bool IsoImageDevice::GetEventStatusNotification(ScsiRequest& req) {
  // Only polled requests, with bit 0 of CDB byte 1 set, are answered.
  if ((req.pCdb[1] & 0x01) == 0) return false;
  // Only these exact values match; any other value in byte 4 falls to the default.
  switch (req.pCdb[4]) {
    case 0x50: return Answer(req, kEventMedia);
    case 0x40: return Answer(req, kEventDeviceBusy);
    case 0x52: return Answer(req, kEventOperationalChange);
    default:
      // Other class requests get eight zero bytes and GOOD, but count as unanswered.
      CompleteWithData(req, kEventNone, sizeof kEventNone);
      return false;
  }
}

bool IsoImageDevice::GetConfiguration(ScsiRequest& req) {
  // A buffer smaller than the header leaves the command unanswered.
  if (req.cbDataInAlloc < kFeatureHeaderLength) return false;
  // The request type is the low two bits of CDB byte 1, and the starting feature is bytes 2 to 3,
  // big-endian.
  const std::uint8_t requestType = req.pCdb[1] & 0x03;
  const std::uint16_t startingFeature = LoadBE16(req.pCdb + 2);
  // Only CDB byte 8 is read as the allocation. A zero there asks for the header alone.
  const int allocation = req.pCdb[8] == 0 ? kFeatureHeaderLength : req.pCdb[8];
  std::uint8_t* d = req.pDataIn;
  const std::uint8_t header[kFeatureHeaderLength] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08};
  std::memcpy(d, header, sizeof header);
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusGood);

  if (startingFeature == 0 && requestType == 0) {
    int n = allocation - kFeatureHeaderLength;
    // Example: an allocation of 32 sends the header plus 24 list bytes. An allocation of 1 to 7,
    // or over 88, sends the whole 80-byte list.
    if (n < 0 || n > int(sizeof kFeatureList)) n = sizeof kFeatureList;
    std::memcpy(d + kFeatureHeaderLength, kFeatureList, n);
    // The data length replaces the 0x08 placed in the header.
    d[3] = kFeatureListDataLength;
    req.cbDataInUsed = kFeatureHeaderLength + n;
    return true;
  }
  if (startingFeature == 0 && requestType == 2) {
    // Example: an allocation of 12 gives n = 4, so 12 bytes are sent.
    int n = std::min(allocation - kFeatureHeaderLength, int{kProfileListFeatureLength});
    if (n > 0) std::memcpy(d + kFeatureHeaderLength, kFeatureList, n);
    // Below eight the sum wraps back to the allocation length itself.
    const std::uint8_t total = static_cast<std::uint8_t>(kFeatureHeaderLength + n);
    d[3] = total;
    req.cbDataInUsed = total;
    return true;
  }
  // Other request types or starting features get no data and are left unanswered.
  req.cbDataInUsed = 0;
  return false;
}

}  // namespace tamsind
