// An owned IPv4 TCP socket and the few socket services the server needs.
//
// Sockets stay blocking; every call that may wait takes a deadline so that no peer
// can hold the caller past it. Failures record their cause as the thread's last
// system error (SystemError.h). Move-only: the socket is closed by its owner.
// Single-threaded use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// Outcome of a receive or send that must move an exact number of bytes.
enum class IoResult { kDone, kClosed, kFailed, kTimedOut };

// One piece of a gathered send.
struct IoSlice {
  const void* data;
  std::size_t size;
};

class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // A new IPv4 stream socket; invalid when it cannot be created.
  static TcpSocket CreateIPv4();

  bool Valid() const { return fd_ >= 0; }

  bool SetReuseAddress();
  // Binds to 0.0.0.0 (every local interface) and the given port.
  bool BindAny(std::uint16_t port);
  bool Listen(int backlog);
  // Accepts one pending connection; invalid when accepting fails.
  TcpSocket Accept();
  // Replies must not wait for Nagle's algorithm.
  bool SetNoDelay();
  // The peer's IPv4 address in host byte order.
  bool PeerIPv4(std::uint32_t& address) const;
  // The local port the socket is bound to (useful after binding port 0).
  bool LocalPort(std::uint16_t& port) const;

  // Receives exactly `size` bytes, looping over partial receives, until `deadline`.
  IoResult ReceiveExact(void* buffer, std::size_t size, Deadline deadline);
  // Sends all bytes of all slices, in order, gathered into as few calls as it can.
  IoResult SendAll(std::span<const IoSlice> slices, Deadline deadline);

  void ShutdownBoth();
  void Close();

 private:
  explicit TcpSocket(int fd) : fd_(fd) {}
  friend class ReadinessWaiter;
  int fd_ = -1;
};

// Waits for readability on a set of sockets; the set is rebuilt for every wait.
class ReadinessWaiter {
 public:
  // kInterrupted: a signal (such as a stop request) ended the wait early.
  enum class Result { kReady, kTimeout, kInterrupted, kFailed };
  // Waits up to `timeout` for any of `sockets` to become readable; `readable[i]`
  // tells whether sockets[i] is. Null entries are skipped.
  static Result Wait(std::span<const TcpSocket* const> sockets, std::chrono::milliseconds timeout,
                     std::span<bool> readable);
};

// Host name services used to pick the address shown at start-up.
// The first IPv4 address of this host (127.0.0.1 when it has none); false when the
// host's own entry cannot be found.
bool LocalHostFirstIPv4(std::uint32_t& address);
// Parses a dotted IPv4 address text (the forms inet_addr accepts).
bool ParseIPv4(const std::string& text, std::uint32_t& address);
// True when the address has a reverse (name) entry.
bool HasReverseEntry(std::uint32_t address);
std::string FormatIPv4(std::uint32_t address);

}  // namespace platform
