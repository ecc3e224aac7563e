/*
 * Formats replies as text lines: the status with its name, raw sense with its decoded key, ASC and
 * ASCQ, a hex dump of small data in, and fields of INQUIRY and READ CAPACITY data. ReplyText
 * combines the generic pieces for every command, while InquiryText and CapacityText add the lines
 * specific to those commands.
 */
#include "probe/ReplyFormat.h"

#include <cstdio>
#include <map>

namespace tamsinprobe {
namespace {

// Larger data in is counted, not dumped: it would drown the rest.
constexpr std::size_t kDumpLimit = 512;
constexpr std::size_t kDumpRow = 16;

struct TextField {
  const char* name;
  std::size_t offset;
  std::size_t length;
};
// Offsets and lengths within standard INQUIRY data: vendor bytes 8 to 15, product 16 to 31,
// revision 32 to 35.
constexpr TextField kInquiryFields[] = {
    {"vendor", 8, 8}, {"product", 16, 16}, {"revision", 32, 4}};

std::string Hex2(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

// Bytes outside printable ASCII show as '.'.
char Printable(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.'; }

std::string DumpRow(const Bytes& bytes, std::size_t offset) {
  char address[8];
  std::snprintf(address, sizeof address, "%04zx", offset);
  std::string hex, text;
  for (std::size_t i = offset; i < offset + kDumpRow; ++i) {
    // The last row is padded with spaces for missing bytes so its text column lines up with full
    // rows.
    hex += i < bytes.size() ? Hex2(bytes[i]) + " " : "   ";
    if (i < bytes.size()) text += Printable(bytes[i]);
  }
  return "  " + std::string(address) + "  " + hex + " " + text + "\n";
}

// Sense key, ASC and ASCQ, from fixed (70h/71h) or descriptor (72h/73h) format.
std::string SenseDecoding(const Bytes& sense) {
  if (sense.empty()) return "";
  // Masking with 7Fh drops the top bit of the first byte, so F0h reads as 70h.
  const std::uint8_t format = sense[0] & 0x7F;
  std::size_t key = 0, asc = 0, ascq = 0;
  // The size checks keep every index in range: fixed format needs byte 13 and descriptor format
  // byte 3; any other format or shorter sense gives no decoding.
  if ((format == 0x70 || format == 0x71) && sense.size() >= 14) {
    key = 2, asc = 12, ascq = 13;
  } else if ((format == 0x72 || format == 0x73) && sense.size() >= 4) {
    key = 1, asc = 2, ascq = 3;
  } else {
    return "";
  }
  // Only the low four bits of the key byte hold the sense key.
  return " (key " + Hex2(sense[key] & 0x0F) + "h, asc " + Hex2(sense[asc]) + "h, ascq " +
         Hex2(sense[ascq]) + "h)";
}

}  // namespace

std::string HexBytes(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) text += (text.empty() ? "" : " ") + Hex2(byte);
  return text;
}

std::string StatusLine(std::uint8_t status) {
  static const std::map<std::uint8_t, const char*> kNames = {
      {0x00, "GOOD"},          {0x02, "CHECK CONDITION"},      {0x04, "CONDITION MET"},
      {0x08, "BUSY"},          {0x18, "RESERVATION CONFLICT"}, {0x28, "TASK SET FULL"},
      {0x30, "ACA ACTIVE"},    {0x40, "TASK ABORTED"}};
  const auto name = kNames.find(status);
  // Statuses missing from the table print as hex alone, for example "status: 22h".
  return "status: " + Hex2(status) + "h" +
         (name == kNames.end() ? std::string() : std::string(" ") + name->second) + "\n";
}

std::string SenseLine(const Bytes& sense) {
  return "sense: " + HexBytes(sense) + SenseDecoding(sense) + "\n";
}

std::string HexDump(const Bytes& bytes) {
  std::string text;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kDumpRow) {
    text += DumpRow(bytes, offset);
  }
  return text;
}

std::string ReplyText(const CommandReply& reply) {
  std::string text = StatusLine(reply.status);
  if (!reply.sense.empty()) text += SenseLine(reply.sense);
  if (reply.dataIn.empty()) return text;
  text += "data-in: " + std::to_string(reply.dataIn.size()) + " bytes";
  if (reply.dataIn.size() > kDumpLimit) return text + " (not shown)\n";
  return text + "\n" + HexDump(reply.dataIn);
}

std::string InquiryText(const Bytes& data) {
  std::string text;
  for (const TextField& field : kInquiryFields) {
    // Stops at the first field the data does not fully hold: 20 bytes of data give the vendor line
    // only.
    if (data.size() < field.offset + field.length) break;
    std::string value;
    for (std::size_t i = field.offset; i < field.offset + field.length; ++i) value += Printable(data[i]);
    text += std::string(field.name) + ": \"" + value + "\"\n";
  }
  return text;
}

std::string CapacityText(const Capacity& capacity) {
  const std::uint64_t totalBytes =
      (static_cast<std::uint64_t>(capacity.lastLba) + 1) * capacity.blockLength;
  return "last-lba: " + std::to_string(capacity.lastLba) + "\nblock-length: " +
         std::to_string(capacity.blockLength) + "\ntotal-bytes: " + std::to_string(totalBytes) +
         "\n";
}

}  // namespace tamsinprobe
