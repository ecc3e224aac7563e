// One controller connection of the load generator: connects to 127.0.0.1, sends an
// all-zero CONNECT header, then runs one command at a time (as a controller does)
// and checks the framing of every reply: request context echoed, data-in chunks of
// 4096 bytes with the last-chunk flag on the last only, one status byte, GOOD
// status, and nothing sent unasked. Failures throw std::runtime_error.
// One thread per BenchClient.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <span>

#include "FrameLayout.h"
#include "FrameStream.h"

namespace tamsinbench {

class BenchClient {
 public:
  static constexpr std::size_t kReceiveBuffer = 256 * 1024;

  explicit BenchClient(std::uint16_t port) : fd_(Connect(port)), stream_(fd_, kReceiveBuffer) {
    std::array<std::uint8_t, kConnectSize> connect{};
    iovec slice{connect.data(), connect.size()};
    SendAll(fd_, std::span(&slice, 1));
  }
  ~BenchClient() { ::close(fd_); }
  BenchClient(const BenchClient&) = delete;
  BenchClient& operator=(const BenchClient&) = delete;

  // Runs one data-in command; returns the data-in byte count, copied to `sink`
  // unless it is null.
  std::uint32_t Run(std::span<const std::uint8_t> cdb, std::uint32_t cbDataIn, std::uint8_t* sink) {
    SendCommand(cdb, cbDataIn);
    return ReceiveReply(cbDataIn, sink);
  }

 private:
  static int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) ThrowSystemError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ThrowSystemError("connect");
    SetNoDelay(fd);
    return fd;
  }

  void SendCommand(std::span<const std::uint8_t> cdb, std::uint32_t cbDataIn) {
    FrameHeader h;
    h.cbUsed = static_cast<std::uint32_t>(cdb.size());
    h.dwRequestContext = ++context_;
    h.cbDataIn = cbDataIn;
    h.Stage = kStageCommand;
    h.ScsiFlags = kScsiFlagDataInExecute;
    std::uint8_t raw[kHeaderSize];
    h.LayOut(raw);
    std::array<iovec, 2> slices{iovec{raw, kHeaderSize}, iovec{const_cast<std::uint8_t*>(cdb.data()), cdb.size()}};
    SendAll(fd_, slices);
  }

  std::uint32_t ReceiveReply(std::uint32_t cbDataIn, std::uint8_t* sink) {
    std::uint32_t dataIn = 0;
    bool lastChunkSeen = false;
    for (;;) {
      const FrameHeader h = FrameHeader::Parse(stream_.Peek(kHeaderSize));
      stream_.Take(kHeaderSize);
      Expect(h.dwRequestContext == context_, "request context not echoed");
      if (h.Stage == kStageStatus) {
        Expect(h.cbUsed == 1 && h.CacheFlags == kCacheFlagLast, "status message malformed");
        Expect(*stream_.Peek(1) == 0, "status not GOOD");
        stream_.Take(1);
        Expect(dataIn == 0 || lastChunkSeen, "data in without its last-chunk flag");
        Expect(stream_.Buffered() == 0, "bytes sent after the status");
        return dataIn;
      }
      Expect(h.Stage == kStageDataIn, "unexpected stage in a reply");
      Expect(!lastChunkSeen && h.cbUsed > 0 && h.cbUsed <= kChunkSize, "data-in chunk malformed");
      Expect(dataIn + h.cbUsed <= cbDataIn, "more data in than allocated");
      lastChunkSeen = (h.CacheFlags & kCacheFlagLast) != 0;
      Expect(lastChunkSeen || h.cbUsed == kChunkSize, "short data-in chunk before the last");
      stream_.Drain(h.cbUsed, sink ? sink + dataIn : nullptr);
      dataIn += h.cbUsed;
    }
  }

  static void Expect(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
  }

  int fd_;
  FrameStream stream_;
  std::uint32_t context_ = 0;
};

}  // namespace tamsinbench
