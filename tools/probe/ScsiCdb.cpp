// The CDBs the probe sends by name, and hex text to bytes for the raw ones.
// SCSI fields inside a CDB are big-endian.
#include "probe/ProbeClient.h"

#include <cctype>

namespace tamsinprobe {
namespace {

constexpr std::uint8_t kOpTestUnitReady = 0x00, kOpInquiry = 0x12, kOpReadCapacity = 0x25,
                       kOpRead10 = 0x28, kOpWrite10 = 0x2A;

Bytes Transfer10Cdb(std::uint8_t opcode, std::uint32_t lba, std::uint16_t blocks) {
  return {opcode,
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

Bytes InquiryCdb(std::uint8_t allocation) { return {kOpInquiry, 0, 0, 0, allocation, 0}; }

Bytes TestUnitReadyCdb() { return {kOpTestUnitReady, 0, 0, 0, 0, 0}; }

Bytes ReadCapacityCdb() { return {kOpReadCapacity, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

Bytes Read10Cdb(std::uint32_t lba, std::uint16_t blocks) {
  return Transfer10Cdb(kOpRead10, lba, blocks);
}

Bytes Write10Cdb(std::uint32_t lba, std::uint16_t blocks) {
  return Transfer10Cdb(kOpWrite10, lba, blocks);
}

// Digits pair up within each space-separated group, so "1 2" is refused rather
// than read as 12h.
Bytes ParseHex(const std::string& text) {
  Bytes bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      throw ProbeError("bad hex at offset " + std::to_string(i) + " of \"" + text + "\"");
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  return bytes;
}

}  // namespace tamsinprobe
