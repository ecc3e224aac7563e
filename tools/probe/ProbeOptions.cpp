/*
 * Turns the argument list of tamsin-probe into ProbeOptions, throwing UsageError with a one-line
 * reason for anything it refuses. One ArgCursor walks the arguments: ParseCommandLine first
 * consumes every leading argument starting with "--" as a connection option, then repeatedly looks
 * a command name up in a table of parsers, each taking its own operands from the same cursor.
 * Numbers pass through ParseNumber with inclusive bounds, and paths are converted from UTF-8 to
 * UTF-16 for the CONNECT message.
 */
#include "probe/ProbeOptions.h"

#include <charconv>
#include <functional>
#include <limits>
#include <map>

namespace tamsinprobe {

const char kUsage[] =
    "usage: tamsin-probe [--host H] [--port P] [--timeout S] [--vendor 8CHARS]\n"
    "                    [--path1 P] [--path2 P] [--dev N] COMMAND...\n"
    "commands, run in order on one connection:\n"
    "  inquiry [ALLOC]              INQUIRY (allocation 36 by default)\n"
    "  capacity                     READ CAPACITY\n"
    "  tur                          TEST UNIT READY\n"
    "  read LBA BLOCKS OUTFILE      READ(10) of 2048-byte blocks into OUTFILE\n"
    "  read all OUTFILE             the whole medium, as READ CAPACITY reports it\n"
    "  cdb HEX [--in N] [--out FILE]  raw CDB, N bytes of data in, FILE sent as data out\n"
    "exit: 0 all GOOD, 1 another status, 2 usage, 3 connection, protocol or file error\n";

namespace {

constexpr std::size_t kMaxVendorLength = 8;
constexpr std::size_t kMaxPathUnits = 255;
constexpr std::size_t kMaxCdbLength = 16;

// Hands out the arguments one by one, with the error for a missing one.
class ArgCursor {
 public:
  // The cursor holds a reference, so the vector must outlive it; Peek may be called only when
  // AtEnd is false, and Next is the only call that advances.
  explicit ArgCursor(const std::vector<std::string>& args) : args_(args) {}
  bool AtEnd() const { return next_ == args_.size(); }
  const std::string& Peek() const { return args_[next_]; }
  std::string Next(const std::string& what) {
    if (AtEnd()) throw UsageError("missing " + what);
    return args_[next_++];
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
};

bool IsNumber(const std::string& text) {
  // Only plain decimal digits count, so inquiry takes a following argument as ALLOC only in that
  // form.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Decimal, or hexadecimal after 0x.
std::uint64_t ParseNumber(const std::string& text, const std::string& what, std::uint64_t min,
                          std::uint64_t max) {
  // A bare "0x" is not treated as hex; parsed as decimal it stops at the x and is refused because
  // end is not last.
  const bool hex = text.size() > 2 && (text.starts_with("0x") || text.starts_with("0X"));
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  // Bounds are inclusive; from_chars refuses a sign and reports values beyond 64 bits as out of
  // range, and trailing text leaves end short of last.
  if (error != std::errc() || end != last || first == last || value < min || value > max) {
    throw UsageError(what + " must be a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not \"" + text + "\"");
  }
  return value;
}

std::uint64_t NextNumber(ArgCursor& args, const std::string& what, std::uint64_t min,
                         std::uint64_t max) {
  return ParseNumber(args.Next(what), what, min, max);
}

int Utf8ContinuationCount(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xF0) return 3;
  if (lead >= 0xE0) return 2;
  if (lead >= 0xC0) return 1;
  // Reached only for 80h to BFh, which are continuation bytes and cannot start a character.
  return -1;
}

void AppendUtf16(char32_t code, std::u16string& units) {
  if (code < 0x10000) {
    units.push_back(static_cast<char16_t>(code));
    return;
  }
  // Code points above FFFFh become a surrogate pair: U+1F600 leaves F600h after the subtraction,
  // giving D83Dh from the top ten bits and DE00h from the low ten.
  code -= 0x10000;
  units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
  units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
}

std::u16string Utf16FromUtf8(const std::string& text) {
  // Mask for the payload bits of a lead byte, indexed by its continuation count.
  constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
  std::u16string units;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    const int count = Utf8ContinuationCount(lead);
    // Refuses a byte that cannot lead and a sequence cut off by the end of the text before any
    // continuation byte is read.
    if (count < 0 || i + static_cast<std::size_t>(count) > text.size()) {
      throw UsageError("path is not UTF-8: \"" + text + "\"");
    }
    char32_t code = lead & kLeadBits[count];
    for (int k = 0; k < count; ++k) {
      const auto next = static_cast<unsigned char>(text[i++]);
      if ((next & 0xC0) != 0x80) throw UsageError("path is not UTF-8: \"" + text + "\"");
      // Each continuation adds six bits: C3h A9h gives 03h, then (03h << 6) | 29h = E9h.
      code = (code << 6) | (next & 0x3F);
    }
    AppendUtf16(code, units);
  }
  return units;
}

std::u16string ParsePath(const std::string& text) {
  std::u16string path = Utf16FromUtf8(text);
  // The limit counts UTF-16 units, so a character above U+FFFF uses two of the 255.
  if (path.size() > kMaxPathUnits) throw UsageError("path longer than 255 UTF-16 units");
  return path;
}

// Vendor identifications are space-padded, as in INQUIRY data.
std::array<std::uint8_t, 8> ParseVendor(const std::string& text) {
  if (text.size() > kMaxVendorLength) throw UsageError("--vendor takes at most 8 characters");
  std::array<std::uint8_t, 8> vendor;
  vendor.fill(' ');
  // After the size check at most eight bytes are copied; shorter text keeps the space padding, so
  // "AB" becomes "AB" followed by six spaces.
  std::copy(text.begin(), text.end(), vendor.begin());
  return vendor;
}

void ParseConnectionOption(const std::string& option, ArgCursor& args, ProbeOptions& options) {
  // The value is taken before the option is recognised, so every option, known or not, needs a
  // following argument.
  const std::string value = args.Next("value of " + option);
  if (option == "--host") {
    options.host = value;
  } else if (option == "--port") {
    options.port = static_cast<std::uint16_t>(ParseNumber(value, "--port", 1, 65535));
  } else if (option == "--timeout") {
    options.timeoutSeconds = static_cast<std::uint32_t>(ParseNumber(value, "--timeout", 1, 86400));
  } else if (option == "--vendor") {
    options.connect.abVendorId = ParseVendor(value);
  } else if (option == "--path1") {
    options.connect.path1 = ParsePath(value);
  } else if (option == "--path2") {
    options.connect.path2 = ParsePath(value);
  } else if (option == "--dev") {
    options.devIndex = static_cast<std::uint8_t>(ParseNumber(value, "--dev", 0, 255));
  } else {
    throw UsageError("unknown option " + option);
  }
}

ProbeRequest RequestOf(RequestKind kind) {
  ProbeRequest request;
  request.kind = kind;
  return request;
}

ProbeRequest ParseInquiry(ArgCursor& args) {
  ProbeRequest request = RequestOf(RequestKind::kInquiry);
  // The 0 to 255 bound keeps the cast to the one-byte allocation lossless.
  if (!args.AtEnd() && IsNumber(args.Peek())) {
    request.allocation = static_cast<std::uint8_t>(NextNumber(args, "ALLOC", 0, 255));
  }
  return request;
}

ProbeRequest ParseRead(ArgCursor& args) {
  const std::string first = args.Next("LBA or \"all\" after read");
  if (first == "all") {
    ProbeRequest request = RequestOf(RequestKind::kReadAll);
    request.outputPath = args.Next("OUTFILE");
    return request;
  }
  constexpr std::uint64_t kBlockLimit = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t lba = ParseNumber(first, "LBA", 0, kBlockLimit);
  const std::uint64_t blocks = NextNumber(args, "BLOCKS", 1, kBlockLimit);
  // Both values fit in 32 bits, so the 64-bit sum cannot wrap; LBA 4294967295 with 2 blocks ends
  // at 4294967296 and is refused.
  if (lba + blocks - 1 > kBlockLimit) throw UsageError("the range ends beyond the last READ(10) LBA");
  ProbeRequest request = RequestOf(RequestKind::kRead);
  request.lba = static_cast<std::uint32_t>(lba);
  request.blocks = static_cast<std::uint32_t>(blocks);
  request.outputPath = args.Next("OUTFILE");
  return request;
}

ProbeRequest ParseRawCdb(ArgCursor& args) {
  ProbeRequest request = RequestOf(RequestKind::kRawCdb);
  const std::string hex = args.Next("HEX after cdb");
  try {
    request.cdb = ParseHex(hex);
  } catch (const ProbeError& error) {
    // Re-thrown as UsageError so bad hex exits with the usage code rather than as a connection or
    // protocol failure.
    throw UsageError(error.what());
  }
  if (request.cdb.empty() || request.cdb.size() > kMaxCdbLength) {
    throw UsageError("a CDB has 1 to 16 bytes");
  }
  // --in and --out may come in any order and repeat, the last of each winning; Next("") cannot
  // throw here because Peek has just seen an argument.
  while (!args.AtEnd() && (args.Peek() == "--in" || args.Peek() == "--out")) {
    if (args.Next("") == "--in") {
      request.dataInLength =
          static_cast<std::uint32_t>(NextNumber(args, "--in", 0, std::numeric_limits<std::uint32_t>::max()));
    } else {
      request.dataOutPath = args.Next("FILE after --out");
    }
  }
  return request;
}

ProbeRequest ParseRequest(ArgCursor& args) {
  using Parser = std::function<ProbeRequest(ArgCursor&)>;
  // std::function lets the named parsers and the capture-less lambdas share one map, which is
  // built on the first call.
  static const std::map<std::string, Parser> kParsers = {
      {"inquiry", ParseInquiry},
      {"capacity", [](ArgCursor&) { return RequestOf(RequestKind::kCapacity); }},
      {"tur", [](ArgCursor&) { return RequestOf(RequestKind::kTestUnitReady); }},
      {"read", ParseRead},
      {"cdb", ParseRawCdb},
  };
  const std::string name = args.Next("COMMAND");
  const auto parser = kParsers.find(name);
  if (parser == kParsers.end()) throw UsageError("unknown command " + name);
  return parser->second(args);
}

}  // namespace

ProbeOptions ParseCommandLine(const std::vector<std::string>& args) {
  ProbeOptions options;
  ArgCursor cursor(args);
  // Options are read only before the first command; a "--" argument after it is looked up as a
  // command name and refused.
  while (!cursor.AtEnd() && cursor.Peek().starts_with("--")) {
    const std::string option = cursor.Next("option");
    // --help returns at once, so later arguments, even invalid ones, are not checked.
    if (option == "--help") {
      options.help = true;
      return options;
    }
    ParseConnectionOption(option, cursor, options);
  }
  if (cursor.AtEnd()) throw UsageError("missing COMMAND");
  while (!cursor.AtEnd()) options.requests.push_back(ParseRequest(cursor));
  return options;
}

}  // namespace tamsinprobe
