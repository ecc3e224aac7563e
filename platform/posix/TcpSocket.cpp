/*
 * Wraps a POSIX TCP descriptor for a listening server: creation, bind and listen, accept,
 * exact-length receives and gathered sends bounded by a deadline, address helpers and a
 * multi-socket readiness wait. Each receive or send is a non-blocking attempt that falls back to
 * poll through WaitFor only on EAGAIN, so the deadline bounds the whole transfer rather than each
 * call. Failures record a socket-domain error before returning. Listen opens a spare /dev/null
 * descriptor that Accept gives up when descriptors run out, so a queued connection can still be
 * taken off and refused.
 */
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/SystemError.h"

namespace platform {
namespace {

void RecordSocketError() { SetLastSystemErrorFromErrno(errno, ErrorDomain::kSocket); }

// Milliseconds left until the deadline, rounded up so that a wait never ends early.
int MillisecondsUntil(Deadline deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= Deadline::duration::zero()) return 0;
  // Rounded up, so 1.2 ms left gives 2. The cap at 2^30 ms keeps the value within poll's int
  // timeout.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Waits until fd is ready for `events` or the deadline passes.
IoResult WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    int ms = MillisecondsUntil(deadline);
    // A poll that returns 0 loops back here and finds no time left, so an expired wait always ends
    // in kTimedOut with kWsaETimedOut set.
    if (ms == 0) {
      SetLastSystemError(kWsaETimedOut);
      return IoResult::kTimedOut;
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return IoResult::kDone;
    // EINTR retries with the remaining time recomputed.
    if (n < 0 && errno != EINTR) {
      RecordSocketError();
      return IoResult::kFailed;
    }
  }
}

// A descriptor held back for the moment none is left: without it a connection that
// cannot be accepted stays queued, and the listener reads as ready on every wait.
int gReserveFd = -1;

// Accepts the first queued connection on the reserve descriptor and closes it at
// once, so that its peer learns it was refused.
void ShedPendingConnection(int listenFd) {
  // There is no reserve to give up if Listen has not run or the last reopen failed.
  if (gReserveFd < 0) return;
  ::close(gReserveFd);
  // Closing the reserve first frees the one descriptor this accept needs.
  const int shed = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (shed >= 0) ::close(shed);
  // Reopened at once so the next exhaustion has a descriptor to give up.
  gReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

// The moved-from socket holds -1, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpSocket TcpSocket::CreateIPv4() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) RecordSocketError();
  // A failed socket() still yields an object, one holding -1.
  return TcpSocket(fd);
}

bool TcpSocket::SetReuseAddress() {
  int one = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) return true;
  RecordSocketError();
  return false;
}

bool TcpSocket::BindAny(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  RecordSocketError();
  return false;
}

bool TcpSocket::Listen(int backlog) {
  if (::listen(fd_, backlog) != 0) {
    RecordSocketError();
    return false;
  }
  // Opened only once per process, on the first successful listen; later listeners share it.
  if (gReserveFd < 0) gReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

TcpSocket TcpSocket::Accept() {
  int fd;
  do {
    fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // errno is saved first because the close, accept and open in ShedPendingConnection can
    // overwrite it.
    const int acceptErrno = errno;
    if (acceptErrno == EMFILE || acceptErrno == ENFILE) ShedPendingConnection(fd_);
    SetLastSystemErrorFromErrno(acceptErrno, ErrorDomain::kSocket);
  }
  return TcpSocket(fd);
}

bool TcpSocket::SetNoDelay() {
  int one = 1;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0) return true;
  RecordSocketError();
  return false;
}

bool TcpSocket::PeerIPv4(std::uint32_t& address) const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    RecordSocketError();
    return false;
  }
  // Returned in host byte order, the same order ParseIPv4 produces and the allow list masks.
  address = ntohl(a.sin_addr.s_addr);
  return true;
}

bool TcpSocket::LocalPort(std::uint16_t& port) const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    RecordSocketError();
    return false;
  }
  port = ntohs(a.sin_port);
  return true;
}

IoResult TcpSocket::ReceiveExact(void* buffer, std::size_t size, Deadline deadline) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // MSG_DONTWAIT keeps each attempt from blocking, so only WaitFor's poll ever waits and the
    // deadline holds.
    ssize_t n = ::recv(fd_, p, size, MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      // recv returning 0 means the peer closed the connection. It is reported as kClosed with a
      // connection-reset code, even partway through the buffer.
      SetLastSystemError(kWsaEConnReset);
      return IoResult::kClosed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      RecordSocketError();
      return IoResult::kFailed;
    }
    if (IoResult r = WaitFor(fd_, POLLIN, deadline); r != IoResult::kDone) return r;
  }
  return IoResult::kDone;
}

IoResult TcpSocket::SendAll(std::span<const IoSlice> slices, Deadline deadline) {
  // At most 256 iovecs go to one sendmsg call; the remaining slices follow in later rounds.
  constexpr std::size_t kBatch = 256;
  std::array<iovec, kBatch> iov;
  std::size_t next = 0;   // first slice not yet fully sent
  std::size_t offset = 0; // bytes of slices[next] already sent
  while (next < slices.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < slices.size() && count < kBatch; ++i, ++count) {
      std::size_t skip = i == next ? offset : 0;
      iov[count].iov_base = const_cast<char*>(static_cast<const char*>(slices[i].data) + skip);
      iov[count].iov_len = slices[i].size - skip;
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        RecordSocketError();
        return IoResult::kFailed;
      }
      if (IoResult r = WaitFor(fd_, POLLOUT, deadline); r != IoResult::kDone) return r;
      continue;
    }
    auto sent = static_cast<std::size_t>(n);
    // Walks the sent count over whole slices. With sizes 10 and 20 and 15 bytes sent, the first
    // slice is consumed, leaving next=1 and offset=5. Empty slices are passed over here too.
    while (next < slices.size() && sent >= slices[next].size - offset) {
      sent -= slices[next].size - offset;
      offset = 0;
      ++next;
    }
    offset += sent;
  }
  return IoResult::kDone;
}

void TcpSocket::ShutdownBoth() {
  // Ends both directions but keeps the descriptor open; only Close releases it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ReadinessWaiter::Result ReadinessWaiter::Wait(std::span<const TcpSocket* const> sockets,
                                              std::chrono::milliseconds timeout,
                                              std::span<bool> readable) {
  // Only the first 64 open sockets are polled. Each entry in owner maps a poll entry back to its
  // index in sockets and readable.
  constexpr std::size_t kMax = 64;
  std::array<pollfd, kMax> fds{};
  std::array<std::size_t, kMax> owner{};
  // Only open sockets are passed: poll refuses more entries than the process may
  // have descriptors.
  std::size_t n = 0;
  for (std::size_t i = 0; i < sockets.size() && n < kMax; ++i) {
    readable[i] = false;
    if (!sockets[i] || !sockets[i]->Valid()) continue;
    fds[n] = {sockets[i]->fd_, POLLIN, 0};
    owner[n++] = i;
  }
  const int r = ::poll(fds.data(), n, static_cast<int>(timeout.count()));
  // A signal, such as one routed by RouteStopRequests, interrupts poll and is reported apart from
  // failure.
  if (r < 0 && errno == EINTR) return Result::kInterrupted;
  if (r < 0) {
    RecordSocketError();
    return Result::kFailed;
  }
  // Hang-up and error count as readable, so the caller's next receive meets the close or the
  // error.
  for (std::size_t k = 0; k < n; ++k) readable[owner[k]] = (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return r == 0 ? Result::kTimeout : Result::kReady;
}

bool LocalHostFirstIPv4(std::uint32_t& address) {
  char name[256] = {};
  // One byte less than the zeroed buffer, so the name stays terminated even if it is truncated.
  if (::gethostname(name, sizeof name - 1) != 0) {
    RecordSocketError();
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Loopback is the fallback when the host name does not resolve, and the function still returns
  // true.
  address = INADDR_LOOPBACK;
  if (::getaddrinfo(name, nullptr, &hints, &list) == 0 && list) {
    // Only the first address in the list is used.
    address = ntohl(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
  }
  if (list) ::freeaddrinfo(list);
  return true;
}

bool ParseIPv4(const std::string& text, std::uint32_t& address) {
  in_addr a{};
  // inet_aton also accepts shortened and hex forms; ControllerAllowList narrows what it passes in.
  if (::inet_aton(text.c_str(), &a) == 0) return false;
  address = ntohl(a.s_addr);
  return true;
}

bool HasReverseEntry(std::uint32_t address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail when no name exists, instead of returning the numeric
  // address.
  int r = ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (r != 0) SetLastSystemError(kWsaHostNotFound);
  return r == 0;
}

std::string FormatIPv4(std::uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace platform
