// Text that tamsin-probe prints for a reply: one "name: value" line per item, in a
// fixed order, so that scripts and tests can rely on it.
#pragma once

#include <cstdint>
#include <string>

#include "probe/ProbeClient.h"

namespace tamsinprobe {

// What READ CAPACITY reports.
struct Capacity {
  std::uint32_t lastLba = 0;
  std::uint32_t blockLength = 0;
};

// Space-separated lowercase hex: "12 00 24".
std::string HexBytes(const Bytes& bytes);
// "status: 02h CHECK CONDITION"
std::string StatusLine(std::uint8_t status);
// "sense: 70 00 05 ... (key 05h, asc 24h, ascq 00h)"; the decoding only for sense it can read.
std::string SenseLine(const Bytes& sense);
// Rows of 16 bytes: offset, hex, printable characters.
std::string HexDump(const Bytes& bytes);
// Status, sense when present, and the data in (dumped when small).
std::string ReplyText(const CommandReply& reply);
// Vendor, product and revision of standard INQUIRY data, as far as present.
std::string InquiryText(const Bytes& data);
std::string CapacityText(const Capacity& capacity);

}  // namespace tamsinprobe
