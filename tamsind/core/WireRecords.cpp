/*
 * Converts the 64-byte request header and the 1048-byte CONNECT header between wire bytes and
 * typed records. Integers are little-endian. Header integers sit at offsets 8 to 35 and single
 * bytes at 56 to 63.
 */
#include "tamsind/core/WireRecords.h"

#include <algorithm>
#include <cstring>

#include "tamsind/core/ByteOrder.h"

namespace tamsind {
namespace {

// Reads at most 256 UTF-16 units (512 bytes) and stops at the first zero unit; a field with no
// zero yields all 256 units.
std::u16string ParsePathField(const std::uint8_t* field) {
  std::u16string path;
  for (std::size_t i = 0; i < kConnectPathUnits; ++i) {
    char16_t unit = LoadLE16(field + 2 * i);
    if (unit == 0) break;
    path.push_back(unit);
  }
  return path;
}

}  // namespace

StorageCacheHeader StorageCacheHeader::Parse(const std::uint8_t* b) {
  StorageCacheHeader h;
  h.cbUsed = LoadLE32(b + 8);
  h.dwSequence = LoadLE32(b + 12);
  h.dwRequestContext = LoadLE32(b + 16);
  h.dwBlockNumber = LoadLE32(b + 20);
  h.cbDataIn = LoadLE32(b + 24);
  h.cbDataOut = LoadLE32(b + 28);
  h.cTimeoutSeconds = LoadLE32(b + 32);
  h.OwnedBy = b[56];
  h.Func = b[57];
  h.Stage = b[58];
  h.DevIndex = b[59];
  h.Target = b[60];
  h.LUN = b[61];
  h.CacheFlags = b[62];
  h.ScsiFlags = b[63];
  return h;
}

void StorageCacheHeader::LayOut(std::uint8_t* b) const {
  // Zeroing first leaves bytes 0-7 and 36-55 at zero.
  std::memset(b, 0, kStorageCacheHeaderSize);
  StoreLE32(b + 8, cbUsed);
  StoreLE32(b + 12, dwSequence);
  StoreLE32(b + 16, dwRequestContext);
  StoreLE32(b + 20, dwBlockNumber);
  StoreLE32(b + 24, cbDataIn);
  StoreLE32(b + 28, cbDataOut);
  StoreLE32(b + 32, cTimeoutSeconds);
  b[56] = OwnedBy;
  b[57] = Func;
  b[58] = Stage;
  b[59] = DevIndex;
  b[60] = Target;
  b[61] = LUN;
  b[62] = CacheFlags;
  b[63] = ScsiFlags;
}

ConnectHeader ConnectHeader::Parse(const std::uint8_t* b) {
  ConnectHeader h;
  h.dwIpAddress = LoadLE32(b + 0);
  h.bShareIndex1 = b[4];
  h.bShareIndex2 = b[5];
  h.wPortNumber = LoadLE16(b + 6);
  h.bPath1Length = b[8];
  h.bPath2Length = b[9];
  // Each path field is 512 bytes, at 16 and 528; the vendor id fills bytes 1040 to 1047.
  h.wszPath1 = ParsePathField(b + 16);
  h.wszPath2 = ParsePathField(b + 528);
  std::copy_n(b + 1040, 8, h.abVendorId.begin());
  return h;
}

}  // namespace tamsind
