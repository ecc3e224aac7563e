// The session side of StorageServer: the CONNECT header of a new connection and the
// exchange that carries one SCSI command from the controller to a device and its
// data, sense and status back.
#include <algorithm>
#include <cstring>

#include "tamsind/core/Failure.h"
#include "tamsind/core/StorageServer.h"
#include "tamsind/core/Trace.h"
#include "tamsind/devices/ScsiAnswer.h"

namespace tamsind {
namespace {

// Marks a status byte no device wrote: no SCSI status has this value.
constexpr std::uint8_t kStatusNotWritten = 0xFF;
constexpr std::uint8_t kDrivePathLength = 3;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Paths arrive as UTF-16; the platform opens UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

void StorageServer::ReadConnectHeader(int k) {
  hCurrentSocket = &aClients[k].hSocket;
  exchangeDeadline = std::chrono::steady_clock::now() + ioTimeout;
  ReceiveExact(abPayload, kConnectHeaderSize);
  const ConnectHeader header = ConnectHeader::Parse(abPayload);
  if (bDebug) trace::ConnectHeaderReceived(header);
  abInquiryVendor = header.abVendorId;
  if (header.bPath1Length != 0 && cDevices < 2) {
    CreateDevice(ConnectDevicePath(header.bPath1Length, header.wszPath1), kKindConnect);
  }
  if (header.bPath2Length != 0 && cDevices < 2) {
    CreateDevice(ConnectDevicePath(header.bPath2Length, header.wszPath2), kKindConnect);
  }
}

// A length of 3 names a drive by the path's first character ("E:\" is drive E).
std::string StorageServer::ConnectDevicePath(std::uint8_t length, const std::u16string& path) const {
  if (length != kDrivePathLength) return Utf8FromUtf16(path);
  std::string drive = "\\\\.\\";
  drive += Utf8FromUtf16(path.substr(0, 1));
  drive += ':';
  return drive;
}

void StorageServer::ReceiveExact(void* buffer, std::size_t size) {
  if (hCurrentSocket->ReceiveExact(buffer, size, exchangeDeadline) != platform::IoResult::kDone) {
    Raise(kFailReceive);
  }
}

void StorageServer::ServeRequest(int k) {
  hCurrentSocket = &aClients[k].hSocket;
  exchangeDeadline = std::chrono::steady_clock::now() + ioTimeout;
  std::uint32_t fill = 0;
  for (;;) {
    std::uint8_t rawHeader[kStorageCacheHeaderSize];
    ReceiveExact(rawHeader, sizeof rawHeader);
    RequestHeader = StorageCacheHeader::Parse(rawHeader);
    if (bDebug) trace::RequestHeaderReceived(RequestHeader);
    if (RequestHeader.cbUsed > kPayloadSize) Raise(kFailRequestTooLarge);
    ReceiveExact(abPayload, RequestHeader.cbUsed);
    bool execute = false;
    switch (RequestHeader.Stage) {
      case kStageCommand: execute = TakeCommand(); break;
      case kStageDataOut: execute = TakeDataOut(fill); break;
      default: Raise(kFailBadStage);
    }
    if (execute) break;
  }
  ExecuteCommand();
}

// Takes a stage-0 message; true when it asks for execution.
bool StorageServer::TakeCommand() {
  const StorageCacheHeader& h = RequestHeader;
  if (h.cbUsed > kMaxCdbLength || h.cbDataIn > kDataBufferSize || h.cbDataOut > kDataBufferSize) {
    Raise(kFailRequestTooLarge);
  }
  abCdb.fill(0);
  std::copy_n(abPayload, h.cbUsed, abCdb.begin());
  bCdbLength = static_cast<std::uint8_t>(h.cbUsed);
  cCommandTimeout = h.cTimeoutSeconds;
  // Later bits override the direction an earlier one set.
  if (h.ScsiFlags & kScsiFlagDataInExecute) bDirection = kDirectionDataIn;
  if (h.ScsiFlags & kScsiFlagDataOut) bDirection = kDirectionDataOut;
  if (h.ScsiFlags & kScsiFlagUnspecified) bDirection = kDirectionUnspecified;
  if (h.ScsiFlags & kScsiFlagDataOutExecute) bDirection = kDirectionDataOut;
  cbCmdDataIn = h.cbDataIn;
  cbCmdDataOut = h.cbDataOut;
  return (h.ScsiFlags & (kScsiFlagDataInExecute | kScsiFlagDataOutExecute)) != 0;
}

// Appends a stage-1 message to the data out; true when it is the last one.
bool StorageServer::TakeDataOut(std::uint32_t& fill) {
  if (RequestHeader.cbUsed > kDataBufferSize - fill) Raise(kFailRequestTooLarge);
  std::memcpy(abData + fill, abPayload, RequestHeader.cbUsed);
  fill += RequestHeader.cbUsed;
  return (RequestHeader.CacheFlags & kCacheFlagLast) != 0;
}

void StorageServer::ExecuteCommand() {
  cbTransfer = std::max(cbCmdDataIn, cbCmdDataOut);
  const std::uint32_t allocation = cbCmdDataIn;
  bStatus = kStatusNotWritten;
  ScsiRequest req;
  req.pCdb = abCdb.data();
  req.pDataOut = abData;
  req.pDataIn = abData;
  req.pSense = abSense.data();
  req.pStatus = &bStatus;
  req.cbCdb = bCdbLength;
  req.cbDataOut = cbCmdDataOut;
  req.cbDataInAlloc = cbCmdDataIn;
  req.cbDataInUsed = cbCmdDataIn;
  req.cbSenseAlloc = kSenseBufferSize;
  req.cbSenseUsed = 0;
  req.cbStatus = 1;
  req.cTimeoutSeconds = cCommandTimeout;
  req.bFlags = bDirection;

  const std::uint8_t devIndex = RequestHeader.DevIndex;
  StorageDevice* device = devIndex < kMaxDevices && aDevices[devIndex].bInUse ? aDevices[devIndex].pDevice.get() : nullptr;
  if (!device) {
    CompleteCheckCondition(req, kSenseCurrent, kSenseLunNotSupported);
  } else if (!device->Execute(req) && bStatus == kStatusNotWritten) {
    AnswerUnanswered(req, *device);
  }

  bSenseLength = static_cast<std::uint8_t>(req.cbSenseUsed);
  // Never more data than the controller allocated: more could overrun its buffer.
  cbCmdDataIn = std::min(req.cbDataInUsed, allocation);
  cReplyMessages = 0;
  if (cbCmdDataIn > 0) SendDataIn(req.DataIn());
  if (bSenseLength != 0) SendSense();
  SendStatus();
  if (bDebug) trace::DumpRequest(req);
}

// A command the device left unanswered gets what a real target answers: CHECK
// CONDITION, ILLEGAL REQUEST, for an unknown opcode or for fields it refused.
void StorageServer::AnswerUnanswered(ScsiRequest& req, const StorageDevice& device) {
  CompleteCheckCondition(req, kSenseCurrent,
                         device.LastCommandHadNoHandler() ? kSenseInvalidOpcode : kSenseInvalidField);
}

void StorageServer::QueueReply(std::uint8_t stage, const std::uint8_t* payload, std::uint32_t size, bool last) {
  StorageCacheHeader h;
  h.cbUsed = size;
  h.dwSequence = dwNextSequence++;
  h.dwRequestContext = RequestHeader.dwRequestContext;
  h.DevIndex = RequestHeader.DevIndex;
  h.cbDataIn = cbTransfer;
  h.Stage = stage;
  h.CacheFlags = last ? kCacheFlagLast : 0;
  std::uint8_t* raw = abReplyHeaders[cReplyMessages];
  h.LayOut(raw);
  aReplySlices[2 * cReplyMessages] = {raw, kStorageCacheHeaderSize};
  aReplySlices[2 * cReplyMessages + 1] = {payload, size};
  ++cReplyMessages;
}

// `source` is where the device left the data in: abData, or a view of its medium.
void StorageServer::SendDataIn(const std::uint8_t* source) {
  if (bDebug) trace::DataInBegin(cbCmdDataIn);
  if (bDirection == kDirectionDataIn) {
    for (std::uint32_t remaining = cbCmdDataIn; remaining > 0;) {
      const std::uint32_t chunk = std::min(remaining, kPayloadSize);
      QueueReply(kStageDataIn, source, chunk, remaining <= kPayloadSize);
      if (bDebug) trace::DataInChunk(chunk, source);
      source += chunk;
      remaining -= chunk;
    }
  }
  if (bDebug) trace::DataInEnd();
}

void StorageServer::SendSense() {
  if (bDebug) trace::SenseBegin();
  QueueReply(kStageSense, abSense.data(), bSenseLength, true);
  if (bDebug) trace::SenseEnd();
}

// The status closes the reply: every queued part goes out in one gathered send.
void StorageServer::SendStatus() {
  if (bDebug) trace::StatusBegin(bStatus);
  QueueReply(kStageStatus, &bStatus, 1, true);
  const std::span<const platform::IoSlice> slices(aReplySlices.data(), 2 * cReplyMessages);
  const platform::Deadline sendDeadline = std::chrono::steady_clock::now() + ioTimeout;
  if (hCurrentSocket->SendAll(slices, sendDeadline) != platform::IoResult::kDone) Raise(kFailSend);
  if (bDebug) trace::StatusEnd();
}

}  // namespace tamsind
