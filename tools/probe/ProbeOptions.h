// The command line of tamsin-probe: connection options first, then one or more
// commands, each run in order on one connection. Parsing checks syntax only; files
// are opened when the commands run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "probe/ProbeClient.h"

namespace tamsinprobe {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RequestKind { kInquiry, kCapacity, kTestUnitReady, kRead, kReadAll, kRawCdb };

// One command of the command line; only the fields of its kind are used.
struct ProbeRequest {
  RequestKind kind = RequestKind::kTestUnitReady;
  std::uint8_t allocation = 36;  // inquiry
  std::uint32_t lba = 0;         // read
  std::uint32_t blocks = 0;      // read
  std::string outputPath;        // read, read all
  Bytes cdb;                     // cdb
  std::uint32_t dataInLength = 0;  // cdb --in
  std::string dataOutPath;         // cdb --out: file whose bytes are sent as data out
};

struct ProbeOptions {
  bool help = false;
  std::string host = "127.0.0.1";
  std::uint16_t port = 5901;
  std::uint32_t timeoutSeconds = 30;  // bounds every wait, and sent as the command timeout
  std::uint8_t devIndex = 0;
  ConnectRequest connect;
  std::vector<ProbeRequest> requests;
};

extern const char kUsage[];

// Throws UsageError with a one-line reason.
ProbeOptions ParseCommandLine(const std::vector<std::string>& args);

}  // namespace tamsinprobe
