/*
 * Pins the byte layouts of the two wire records: the 64-byte StorageCacheHeader in both
 * directions, and the 1048-byte ConnectHeader when parsed. Offsets are proven with filler whose
 * value reveals where it came from. The path fields are checked to end at a zero unit or at their
 * field end, rather than at the length bytes.
 */
#include "tamsind/core/WireRecords.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every field of the 64-byte header at its offset, little-endian.
TEST(StorageCacheHeader, ParsesEveryFieldFromItsOffset) {
  std::array<std::uint8_t, 64> raw{};
  // Byte k holds k + 1, so each value names its offset. cbUsed reads 09..0C and so starts at
  // offset 8, and the eight one-byte fields sit at 56 through 63.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i + 1);
  const tamsind::StorageCacheHeader h = tamsind::StorageCacheHeader::Parse(raw.data());
  EXPECT_EQ(h.cbUsed, 0x0C0B0A09u);
  EXPECT_EQ(h.dwSequence, 0x100F0E0Du);
  EXPECT_EQ(h.dwRequestContext, 0x14131211u);
  EXPECT_EQ(h.dwBlockNumber, 0x18171615u);
  EXPECT_EQ(h.cbDataIn, 0x1C1B1A19u);
  EXPECT_EQ(h.cbDataOut, 0x201F1E1Du);
  EXPECT_EQ(h.cTimeoutSeconds, 0x24232221u);
  const std::array<std::uint8_t, 8> bytes = {h.OwnedBy, h.Func, h.Stage, h.DevIndex,
                                             h.Target, h.LUN, h.CacheFlags, h.ScsiFlags};
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{57, 58, 59, 60, 61, 62, 63, 64}));
}

TEST(StorageCacheHeader, LaysOutFieldsAndZeroReservedBytes) {
  tamsind::StorageCacheHeader h;
  h.cbUsed = 0x1000;
  h.dwSequence = 0xAABBCCDD;
  h.dwRequestContext = 0x01020304;
  h.cbDataIn = 0x30000;
  h.Stage = 2;
  h.DevIndex = 7;
  h.CacheFlags = 1;
  std::array<std::uint8_t, 64> raw;
  // Filling with 0xEE first shows that LayOut writes all 64 bytes and zeroes the reserved ones.
  // Fields left unset must come out zero from default construction.
  raw.fill(0xEE);
  h.LayOut(raw.data());
  std::array<std::uint8_t, 64> expected{};
  // cbUsed 0x1000, little-endian at offset 8, puts 0x10 in byte 9. cbDataIn 0x30000 at offset 24
  // puts 0x03 in byte 26.
  expected[9] = 0x10;
  expected[12] = 0xDD, expected[13] = 0xCC, expected[14] = 0xBB, expected[15] = 0xAA;
  expected[16] = 0x04, expected[17] = 0x03, expected[18] = 0x02, expected[19] = 0x01;
  expected[26] = 0x03;
  expected[58] = 2, expected[59] = 7, expected[62] = 1;
  EXPECT_EQ(raw, expected);
}

TEST(ConnectHeader, ParsesFieldsPathsAndVendor) {
  std::array<std::uint8_t, 1048> raw{};
  // IP address at 0 and port at 6 are little-endian (0x7F00000A, 0x176D). Share indices are bytes
  // 4 and 5, and the path lengths are bytes 8 and 9.
  raw[0] = 0x0A, raw[1] = 0x00, raw[2] = 0x00, raw[3] = 0x7F;
  raw[4] = 0x11, raw[5] = 0x22;
  raw[6] = 0x6D, raw[7] = 0x17;
  raw[8] = 3, raw[9] = 9;
  const std::u16string path1 = u"E:\\";
  // Path 1 is UTF-16LE from offset 16. Only low bytes are written, since raw starts zeroed.
  for (std::size_t i = 0; i < path1.size(); ++i) raw[16 + 2 * i] = static_cast<std::uint8_t>(path1[i]);
  // Path 2 holds a non-ASCII unit and ends at its zero unit; bytes after it are ignored.
  const std::u16string path2 = u"/i\u00e9.iso";
  for (std::size_t i = 0; i < path2.size(); ++i) {
    raw[528 + 2 * i] = static_cast<std::uint8_t>(path2[i]);
    raw[528 + 2 * i + 1] = static_cast<std::uint8_t>(path2[i] >> 8);
  }
  raw[528 + 2 * path2.size() + 2] = 'x';
  const char vendor[] = "ACMEcorp";
  // The vendor ID fills the last 8 bytes, 1040..1047, with no terminator.
  std::copy(vendor, vendor + 8, raw.begin() + 1040);

  const tamsind::ConnectHeader h = tamsind::ConnectHeader::Parse(raw.data());
  EXPECT_EQ(h.dwIpAddress, 0x7F00000Au);
  EXPECT_EQ(h.bShareIndex1, 0x11);
  EXPECT_EQ(h.bShareIndex2, 0x22);
  EXPECT_EQ(h.wPortNumber, 0x176D);
  EXPECT_EQ(h.bPath1Length, 3);
  // bPath2Length is returned as stored (9) even though path 2 has 7 units; the string is not cut
  // or padded to that length.
  EXPECT_EQ(h.bPath2Length, 9);
  EXPECT_EQ(h.wszPath1, path1);
  EXPECT_EQ(h.wszPath2, path2);
  EXPECT_EQ(h.abVendorId, (std::array<std::uint8_t, 8>{'A', 'C', 'M', 'E', 'c', 'o', 'r', 'p'}));
}

TEST(ConnectHeader, PathWithoutZeroUnitStopsAtTheFieldEnd) {
  std::array<std::uint8_t, 1048> raw{};
  // All 256 units of path 1 (offsets 16..527) are non-zero, so parsing must stop at the field end.
  for (std::size_t i = 0; i < 256; ++i) raw[16 + 2 * i] = 'a';
  raw[528] = 'b';  // the next field must not run on into the first path
  const tamsind::ConnectHeader h = tamsind::ConnectHeader::Parse(raw.data());
  EXPECT_EQ(h.wszPath1, std::u16string(256, u'a'));
  EXPECT_EQ(h.wszPath2, u"b");
}

}  // namespace
