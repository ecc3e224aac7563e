// The controller addresses the operator allows to connect: IPv4 addresses and CIDR
// ranges. An empty list allows every peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsind {

class ControllerAllowList {
 public:
  // Adds a comma-separated list such as "10.0.0.5,192.0.2.0/24"; false (and nothing
  // added) when an entry is no IPv4 address or range.
  bool Add(const std::string& list);
  bool Allows(std::uint32_t address) const;

 private:
  struct Range {
    std::uint32_t network;
    std::uint32_t mask;
  };
  std::vector<Range> ranges_;
};

}  // namespace tamsind
