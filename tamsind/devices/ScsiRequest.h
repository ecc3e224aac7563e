// The record of one SCSI command, through which the session hands a command to a
// device and the device answers. Built by the session for each command; a device
// never keeps a pointer to it.
#pragma once

#include <cstdint>

namespace tamsind {

// Transfer directions (the values of the Windows SCSI pass-through interface).
enum : std::uint8_t {
  kDirectionDataOut = 0,
  kDirectionDataIn = 1,
  kDirectionUnspecified = 2,
};

// Size of the session's one data buffer, which both data pointers address.
constexpr std::uint32_t kDataBufferSize = 196608;
constexpr std::uint32_t kDataBufferAlignment = 4096;
constexpr std::uint32_t kSenseBufferSize = 18;
constexpr std::uint32_t kMaxCdbLength = 16;

struct ScsiRequest {
  // Addresses kMaxCdbLength bytes; those past cbCdb are zero, so handlers may read
  // any field of their CDB without checking its length.
  const std::uint8_t* pCdb = nullptr;
  const std::uint8_t* pDataOut = nullptr;
  std::uint8_t* pDataIn = nullptr;
  std::uint8_t* pSense = nullptr;
  std::uint8_t* pStatus = nullptr;
  std::uint32_t cbCdb = 0;
  std::uint32_t cbDataOut = 0;
  std::uint32_t cbDataInAlloc = 0;
  std::uint32_t cbDataInUsed = 0;
  std::uint32_t cbSenseAlloc = 0;
  std::uint32_t cbSenseUsed = 0;
  std::uint32_t cbStatus = 0;
  std::uint32_t cTimeoutSeconds = 0;
  std::uint8_t bFlags = kDirectionUnspecified;
  // Set by a device whose data in already stands in memory (a view of its medium):
  // the cbDataInUsed bytes are sent from here rather than from pDataIn.
  const std::uint8_t* pDataInView = nullptr;

  const std::uint8_t* DataIn() const { return pDataInView ? pDataInView : pDataIn; }
};

}  // namespace tamsind
