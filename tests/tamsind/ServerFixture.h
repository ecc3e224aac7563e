// A real tamsind serving on a free port of 127.0.0.1, and controller connections to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "probe/ProbeClient.h"

namespace tamsintest {

using tamsinprobe::Bytes;

class RunningServer {
 public:
  // Starts tamsind with `-port <free> -ip 127.0.0.1` and the given options, and waits
  // for its listening line.
  explicit RunningServer(const std::vector<std::string>& options, const std::vector<std::string>& environment = {},
                         const std::vector<std::string>& launcher = {})
      : port_(FreePort()), process_(WithPort(options, port_), environment, launcher) {
    listening_ = process_.WaitForOutput(ListeningLine());
  }

  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }
  ServerProcess& process() { return process_; }
  std::string ListeningLine() const { return "127.0.0.1: " + std::to_string(port_) + "---\n"; }

  // A connection that has sent its CONNECT header.
  std::unique_ptr<tamsinprobe::ProbeClient> Connect(const tamsinprobe::ConnectRequest& request = {}) {
    auto client = std::make_unique<tamsinprobe::ProbeClient>("127.0.0.1", port_);
    client->SendConnect(request);
    return client;
  }
  std::unique_ptr<tamsinprobe::ProbeClient> Open() {
    return std::make_unique<tamsinprobe::ProbeClient>("127.0.0.1", port_);
  }

  // Waits for the per-client line of `code` and `index`.
  bool ClientEnded(const char* code, int index) {
    return process_.WaitForOutput(std::string("\nE") + code + "-" + std::to_string(index) + ".\n");
  }

 private:
  static std::vector<std::string> WithPort(std::vector<std::string> options, std::uint16_t port) {
    options.insert(options.end(), {"-port", std::to_string(port), "-ip", "127.0.0.1"});
    return options;
  }
  std::uint16_t port_;
  ServerProcess process_;
  bool listening_ = false;
};

inline tamsinprobe::Command CommandOf(Bytes cdb, std::uint32_t cbDataIn, std::uint8_t devIndex = 0) {
  tamsinprobe::Command c;
  c.cdb = std::move(cdb);
  c.cbDataIn = cbDataIn;
  c.devIndex = devIndex;
  return c;
}

// The 64 bytes of a reply header as the protocol lays them out.
inline Bytes ReplyHeader(std::uint32_t cbUsed, std::uint32_t sequence, std::uint32_t context, std::uint32_t cbTransfer,
                         std::uint8_t stage, std::uint8_t devIndex, bool last) {
  tamsinprobe::MessageHeader h;
  h.cbUsed = cbUsed;
  h.dwSequence = sequence;
  h.dwRequestContext = context;
  h.cbDataIn = cbTransfer;
  h.Stage = stage;
  h.DevIndex = devIndex;
  h.CacheFlags = last ? 1 : 0;
  auto raw = h.Encode();
  return Bytes(raw.begin(), raw.end());
}

inline Bytes HeaderBytes(const tamsinprobe::ReplyMessage& m) {
  auto raw = m.header.Encode();
  return Bytes(raw.begin(), raw.end());
}

// 18-byte fixed-format sense with response code 70h.
inline Bytes Sense70(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  Bytes s(18, 0);
  s[0] = 0x70, s[2] = key, s[7] = 0x0A, s[12] = asc, s[13] = ascq;
  return s;
}

}  // namespace tamsintest
