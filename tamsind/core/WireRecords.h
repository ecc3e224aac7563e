// The two records of the storage protocol, parsed from and laid out into wire bytes.
//
// All integers on the wire are little-endian. Code above this file works with the
// typed records only; raw header bytes never leave the session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsind {

constexpr std::size_t kStorageCacheHeaderSize = 64;
constexpr std::size_t kConnectHeaderSize = 1048;
constexpr std::size_t kConnectPathUnits = 256;

enum Stage : std::uint8_t {
  kStageCommand = 0,
  kStageDataOut = 1,
  kStageDataIn = 2,
  kStageSense = 3,
  kStageStatus = 4,
};

// ScsiFlags bits of a command message, applied in this order.
constexpr std::uint8_t kScsiFlagDataInExecute = 0x04;
constexpr std::uint8_t kScsiFlagDataOut = 0x08;
constexpr std::uint8_t kScsiFlagUnspecified = 0x10;
constexpr std::uint8_t kScsiFlagDataOutExecute = 0x20;

// CacheFlags bit 0: last message of a data-out stream or of a reply part.
constexpr std::uint8_t kCacheFlagLast = 0x01;

struct StorageCacheHeader {
  std::uint32_t cbUsed = 0;
  std::uint32_t dwSequence = 0;
  std::uint32_t dwRequestContext = 0;
  std::uint32_t dwBlockNumber = 0;
  std::uint32_t cbDataIn = 0;
  std::uint32_t cbDataOut = 0;
  std::uint32_t cTimeoutSeconds = 0;
  std::uint8_t OwnedBy = 0;
  std::uint8_t Func = 0;
  std::uint8_t Stage = 0;
  std::uint8_t DevIndex = 0;
  std::uint8_t Target = 0;
  std::uint8_t LUN = 0;
  std::uint8_t CacheFlags = 0;
  std::uint8_t ScsiFlags = 0;

  // The reserved bytes are ignored when read and zero when written.
  static StorageCacheHeader Parse(const std::uint8_t* bytes);
  void LayOut(std::uint8_t* bytes) const;
};

struct ConnectHeader {
  std::uint32_t dwIpAddress = 0;
  std::uint8_t bShareIndex1 = 0;
  std::uint8_t bShareIndex2 = 0;
  std::uint16_t wPortNumber = 0;
  std::uint8_t bPath1Length = 0;
  std::uint8_t bPath2Length = 0;
  std::u16string wszPath1;  // up to the first zero unit of the field
  std::u16string wszPath2;
  std::array<std::uint8_t, 8> abVendorId{};

  static ConnectHeader Parse(const std::uint8_t* bytes);
};

}  // namespace tamsind
