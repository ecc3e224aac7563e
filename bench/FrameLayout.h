// The wire frames the benchmark tools exchange with a storage server: the 64-byte
// message header (little-endian fields), the CONNECT header size, stages, flags and
// the READ(10) CDB. Shared by the load generator and the framed-echo baseline so
// that both agree on every byte. Plain values; no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tamsinbench {

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kConnectSize = 1048;
constexpr std::uint32_t kChunkSize = 4096;  // largest data-in payload of one message
constexpr std::uint32_t kBlockSize = 2048;
constexpr std::uint32_t kMaxDataIn = 196608;
constexpr std::uint32_t kReadBlocks = 96;  // one controller READ(10)

constexpr std::uint8_t kStageCommand = 0, kStageDataIn = 2, kStageSense = 3, kStageStatus = 4;
constexpr std::uint8_t kScsiFlagDataInExecute = 0x04;
constexpr std::uint8_t kCacheFlagLast = 0x01;
constexpr std::uint8_t kOpRead10 = 0x28;
constexpr std::size_t kRead10Length = 10, kTestUnitReadyLength = 6;

// The header fields the benchmark reads or writes; every other byte is zero.
struct FrameHeader {
  std::uint32_t cbUsed = 0;
  std::uint32_t dwSequence = 0;
  std::uint32_t dwRequestContext = 0;
  std::uint32_t cbDataIn = 0;
  std::uint8_t Stage = 0;
  std::uint8_t DevIndex = 0;
  std::uint8_t CacheFlags = 0;
  std::uint8_t ScsiFlags = 0;

  void LayOut(std::uint8_t* raw) const;
  static FrameHeader Parse(const std::uint8_t* raw);
};

namespace layout {
constexpr std::size_t kCbUsed = 8, kSequence = 12, kRequestContext = 16, kCbDataIn = 24, kStage = 58,
                      kDevIndex = 59, kCacheFlags = 62, kScsiFlags = 63;

inline void Put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t Get32(const std::uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
}  // namespace layout

inline void FrameHeader::LayOut(std::uint8_t* raw) const {
  std::memset(raw, 0, kHeaderSize);
  layout::Put32(raw + layout::kCbUsed, cbUsed);
  layout::Put32(raw + layout::kSequence, dwSequence);
  layout::Put32(raw + layout::kRequestContext, dwRequestContext);
  layout::Put32(raw + layout::kCbDataIn, cbDataIn);
  raw[layout::kStage] = Stage;
  raw[layout::kDevIndex] = DevIndex;
  raw[layout::kCacheFlags] = CacheFlags;
  raw[layout::kScsiFlags] = ScsiFlags;
}

inline FrameHeader FrameHeader::Parse(const std::uint8_t* raw) {
  FrameHeader h;
  h.cbUsed = layout::Get32(raw + layout::kCbUsed);
  h.dwSequence = layout::Get32(raw + layout::kSequence);
  h.dwRequestContext = layout::Get32(raw + layout::kRequestContext);
  h.cbDataIn = layout::Get32(raw + layout::kCbDataIn);
  h.Stage = raw[layout::kStage];
  h.DevIndex = raw[layout::kDevIndex];
  h.CacheFlags = raw[layout::kCacheFlags];
  h.ScsiFlags = raw[layout::kScsiFlags];
  return h;
}

// SCSI fields inside a CDB are big-endian.
inline std::array<std::uint8_t, kRead10Length> Read10Cdb(std::uint32_t lba, std::uint16_t blocks) {
  return {kOpRead10,
          0,
          static_cast<std::uint8_t>(lba >> 24),
          static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8),
          static_cast<std::uint8_t>(lba),
          0,
          static_cast<std::uint8_t>(blocks >> 8),
          static_cast<std::uint8_t>(blocks),
          0};
}

inline std::uint32_t Read10TransferBlocks(const std::uint8_t* cdb) { return cdb[7] << 8 | cdb[8]; }

}  // namespace tamsinbench
