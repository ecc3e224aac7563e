// Blocking socket I/O for the benchmark tools: a receiver that reads in large
// buffered chunks and hands out frames from the buffer (one recv serves many
// messages), and a gathered send. Failures throw std::runtime_error.
// One FrameStream per socket, used by one thread.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsinbench {

[[noreturn]] inline void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

inline void SetNoDelay(int fd) {
  int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) ThrowSystemError("TCP_NODELAY");
}

// Sends every byte of every slice; a blocking socket takes them in one call unless
// a signal or a full send buffer splits the write.
inline void SendAll(int fd, std::span<iovec> slices) {
  std::size_t next = 0;
  while (next < slices.size()) {
    msghdr msg{};
    msg.msg_iov = &slices[next];
    msg.msg_iovlen = slices.size() - next;
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowSystemError("send");
    auto sent = static_cast<std::size_t>(n);
    while (next < slices.size() && sent >= slices[next].iov_len) sent -= slices[next++].iov_len;
    if (next < slices.size()) {
      slices[next].iov_base = static_cast<char*>(slices[next].iov_base) + sent;
      slices[next].iov_len -= sent;
    }
  }
}

class FrameStream {
 public:
  FrameStream(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {}

  // The next `size` bytes (at most the capacity), contiguous; they stay until Take.
  const std::uint8_t* Peek(std::size_t size) {
    if (begin_ + size > buffer_.size()) Compact();
    while (end_ - begin_ < size) Fill();
    return buffer_.data() + begin_;
  }

  void Take(std::size_t size) {
    begin_ += size;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  // Consumes `size` bytes of payload, copying them to `sink` unless it is null.
  void Drain(std::size_t size, std::uint8_t* sink) {
    while (size > 0) {
      if (begin_ == end_) Fill();
      const std::size_t part = std::min(size, end_ - begin_);
      if (sink) sink = std::copy_n(buffer_.data() + begin_, part, sink);
      Take(part);
      size -= part;
    }
  }

  std::size_t Buffered() const { return end_ - begin_; }

 private:
  void Compact() {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }

  void Fill() {
    ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (n < 0 && errno == EINTR) return;
    if (n < 0) ThrowSystemError("recv");
    if (n == 0) throw std::runtime_error("peer closed the connection");
    end_ += static_cast<std::size_t>(n);
  }

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tamsinbench
