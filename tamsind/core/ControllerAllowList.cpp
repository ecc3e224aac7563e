/*
 * Parses the operator's address list into network/mask pairs and tests peer addresses against
 * them. Add appends nothing until its whole argument parses.
 */
#include "tamsind/core/ControllerAllowList.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "platform/TcpSocket.h"

namespace tamsind {
namespace {

bool ParseDottedQuad(const std::string& text, std::uint32_t& address) {
  // Only the four-part form: a list the operator types must mean what it shows.
  if (std::count(text.begin(), text.end(), '.') != 3) return false;
  return platform::ParseIPv4(text, address);
}

bool ParsePrefixLength(const std::string& text, int& bits) {
  // from_chars must consume the whole text, so "24 " or "+24" fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits);
  return ec == std::errc() && end == text.data() + text.size() && bits >= 0 && bits <= 32;
}

}  // namespace

bool ControllerAllowList::Add(const std::string& list) {
  std::vector<Range> parsed;
  std::istringstream entries(list);
  std::string entry;
  // An empty string yields no entries and fails below. An empty entry between commas fails the
  // three-dot check.
  while (std::getline(entries, entry, ',')) {
    auto slash = entry.find('/');
    int bits = 32;
    std::uint32_t address = 0;
    if (!ParseDottedQuad(entry.substr(0, slash), address)) return false;
    if (slash != std::string::npos && !ParsePrefixLength(entry.substr(slash + 1), bits)) return false;
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    parsed.push_back({address & mask, mask});
  }
  if (parsed.empty()) return false;
  ranges_.insert(ranges_.end(), parsed.begin(), parsed.end());
  return true;
}

bool ControllerAllowList::Allows(std::uint32_t address) const {
  if (ranges_.empty()) return true;
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [address](const Range& r) { return (address & r.mask) == r.network; });
}

}  // namespace tamsind
