// The socket side of the probe. The socket is non-blocking so that every wait is a
// poll with the remaining time of its deadline; nothing can hang past the timeout.
#include "probe/ProbeClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tamsinprobe {
namespace {

using Clock = std::chrono::steady_clock;

// One recv may bring several whole replies of the largest commands.
constexpr std::size_t kReceiveBufferSize = 256 * 1024;
// No reply part exceeds a command's data buffer; a larger cbUsed is a broken peer.
constexpr std::uint32_t kMaxReplyPayload = 196608;

std::string SystemErrorText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Waits for `events` on `fd` until `deadline`; false when the deadline passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Remaining time is recomputed on every pass and rounded up, so 0.4 ms left still polls for 1
    // ms instead of giving up early; an interrupted poll retries with what is left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // Any returned event counts, error and hang-up included; the caller's next call on the socket
    // reports them.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) throw ProbeError(SystemErrorText("poll", errno));
  }
}

void ConnectWithin(int fd, const sockaddr* address, socklen_t length,
                   Clock::time_point deadline) {
  if (::connect(fd, address, length) == 0) return;
  if (errno != EINPROGRESS) throw ProbeError(SystemErrorText("connect", errno));
  // On a non-blocking socket completion shows as writability whether it worked or not, so SO_ERROR
  // decides; a refusal becomes "connect: Connection refused".
  if (!WaitFor(fd, POLLOUT, deadline)) throw ProbeError("connect: timed out");
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) throw ProbeError(SystemErrorText("connect", error));
}

int OpenConnection(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) throw ProbeError("resolve " + host + ": " + ::gai_strerror(status));
  // Non-blocking, which every deadline wait here depends on; only the first IPv4 result is tried.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  try {
    if (fd < 0) throw ProbeError(SystemErrorText("socket", errno));
    ConnectWithin(fd, found->ai_addr, found->ai_addrlen, deadline);
  } catch (...) {
    ::freeaddrinfo(found);
    if (fd >= 0) ::close(fd);
    throw;
  }
  ::freeaddrinfo(found);
  // Commands are small and each waits for its answer: never hold them for Nagle.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Sends every byte of the slices, resuming after partial sends.
void SendAll(int fd, iovec* slices, int count, Clock::time_point deadline) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = slices;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal; a full send buffer
    // waits for writability until the deadline.
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw ProbeError(SystemErrorText("send", errno));
      if (!WaitFor(fd, POLLOUT, deadline)) throw ProbeError("send: timed out");
      continue;
    }
    // Skips the fully sent slices and advances into the partly sent one: slices of 64 and 10 bytes
    // with 70 sent leave the second at its seventh byte with 4 to go. The caller's iovec array is
    // changed in place.
    auto left = static_cast<std::size_t>(sent);
    while (count > 0 && left >= slices->iov_len) {
      left -= slices->iov_len;
      ++slices;
      --count;
    }
    if (count > 0) {
      slices->iov_base = static_cast<std::uint8_t*>(slices->iov_base) + left;
      slices->iov_len -= left;
    }
  }
}

std::uint8_t DefaultScsiFlags(const Command& command) {
  // A nonzero explicit value wins, so 0 can never be sent as given; otherwise the data-in flag
  // without data out, the data-out flag with it.
  if (command.scsiFlags != 0) return command.scsiFlags;
  return command.dataOut.empty() ? kFlagDataInExecute : kFlagDataOut;
}

MessageHeader CommandHeader(const Command& command) {
  MessageHeader header;
  // cbUsed is the CDB length; sequence and block number stay zero, and cbDataOut is the data size
  // unless cbDataOutField overrides it.
  header.cbUsed = static_cast<std::uint32_t>(command.cdb.size());
  header.dwRequestContext = command.requestContext;
  header.cbDataIn = command.cbDataIn;
  header.cbDataOut = command.cbDataOutField != 0
                         ? command.cbDataOutField
                         : static_cast<std::uint32_t>(command.dataOut.size());
  header.cTimeoutSeconds = command.timeoutSeconds;
  header.Stage = kStageCommand;
  header.DevIndex = command.devIndex;
  header.ScsiFlags = DefaultScsiFlags(command);
  return header;
}

}  // namespace

ProbeClient::ProbeClient(const std::string& host, std::uint16_t port,
                         std::chrono::milliseconds timeout)
    : timeout_(timeout), rxBuffer_(kReceiveBufferSize) {
  try {
    fd_ = OpenConnection(host, port, NextDeadline());
  } catch (const ProbeError& error) {
    throw ProbeError(host + ":" + std::to_string(port) + ": " + error.what());
  }
}

ProbeClient::~ProbeClient() { Close(); }

void ProbeClient::SendConnect(const ConnectRequest& request) {
  const auto bytes = request.Encode();
  SendBytes(Bytes(bytes.begin(), bytes.end()));
}

CommandReply ProbeClient::Execute(const Command& command) {
  // Order on the wire: the command header with the CDB, then the data out in chunks, then the
  // reply up to and including its status.
  SendMessage(CommandHeader(command), command.cdb);
  // A chunk size of 0 is taken as 1 so the loop always advances.
  const std::size_t chunk = std::max<std::size_t>(command.dataOutChunk, 1);
  for (std::size_t offset = 0; offset < command.dataOut.size(); offset += chunk) {
    const std::size_t size = std::min(chunk, command.dataOut.size() - offset);
    MessageHeader header;
    header.cbUsed = static_cast<std::uint32_t>(size);
    header.dwRequestContext = command.requestContext;
    header.Stage = kStageDataOut;
    header.DevIndex = command.devIndex;
    header.CacheFlags = offset + size == command.dataOut.size() ? 1 : 0;
    const auto first = command.dataOut.begin() + static_cast<std::ptrdiff_t>(offset);
    SendMessage(header, Bytes(first, first + static_cast<std::ptrdiff_t>(size)));
  }
  return ReadReply();
}

void ProbeClient::SendBytes(const Bytes& bytes) {
  iovec slice{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  SendAll(Socket(), &slice, 1, NextDeadline());
}

void ProbeClient::SendMessage(const MessageHeader& header, const Bytes& payload) {
  auto encoded = header.Encode();
  iovec slices[2] = {{encoded.data(), encoded.size()},
                     {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  // Header and payload leave in one sendmsg without being copied together; an empty payload sends
  // the header alone.
  SendAll(Socket(), slices, payload.empty() ? 1 : 2, NextDeadline());
}

ReplyMessage ProbeClient::ReadMessage() {
  const Deadline deadline = NextDeadline();
  ReplyMessage message;
  // Take returns a pointer into rxBuffer_ that the next ReceiveMore may move, so the header is
  // decoded and the payload copied before any further Take.
  message.header = MessageHeader::Decode(Take(kHeaderSize, deadline));
  const std::uint32_t size = message.header.cbUsed;
  // Checked before any wait for payload bytes, so a broken length fails at once instead of waiting
  // for data that never comes.
  if (size > kMaxReplyPayload) {
    throw ProbeError("reply payload of " + std::to_string(size) + " bytes exceeds " +
                     std::to_string(kMaxReplyPayload));
  }
  const std::uint8_t* payload = Take(size, deadline);
  message.payload.assign(payload, payload + size);
  return message;
}

CommandReply ProbeClient::ReadReply() {
  CommandReply reply;
  for (;;) {
    ReplyMessage& message = reply.messages.emplace_back(ReadMessage());
    const Bytes& payload = message.payload;
    switch (message.header.Stage) {
      case kStageDataIn:
        // Data-in parts are joined in order; a later sense part replaces an earlier one.
        reply.dataIn.insert(reply.dataIn.end(), payload.begin(), payload.end());
        break;
      case kStageSense:
        reply.sense = payload;
        break;
      case kStageStatus:
        if (payload.size() != 1) {
          throw ProbeError("status message with " + std::to_string(payload.size()) + " bytes");
        }
        reply.status = payload[0];
        // The status ends the reply; bytes after it stay buffered for the next ReadReply.
        return reply;
      default:
        throw ProbeError("unexpected stage " + std::to_string(message.header.Stage) +
                         " in a reply");
    }
  }
}

bool ProbeClient::WaitForClose(std::chrono::milliseconds wait) {
  // Buffered bytes mean the peer has sent something, so it counts as alive without waiting; a byte
  // received below is likewise kept for a later Take.
  if (rxEnd_ > rxBegin_) return false;
  rxBegin_ = rxEnd_ = 0;
  const int fd = Socket();
  if (!WaitFor(fd, POLLIN, Clock::now() + wait)) return false;
  const ssize_t got = ::recv(fd, rxBuffer_.data() + rxEnd_, rxBuffer_.size() - rxEnd_, 0);
  if (got > 0) {
    rxEnd_ += static_cast<std::size_t>(got);
    return false;
  }
  // 0 is an orderly close and ECONNRESET a reset; both count as closed.
  if (got == 0 || errno == ECONNRESET) return true;
  throw ProbeError(SystemErrorText("recv", errno));
}

void ProbeClient::Close() {
  // Repeated calls do nothing more; afterwards Socket throws "connection already closed".
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int ProbeClient::Socket() const {
  if (fd_ < 0) throw ProbeError("connection already closed");
  return fd_;
}

ProbeClient::Deadline ProbeClient::NextDeadline() const { return Clock::now() + timeout_; }

const std::uint8_t* ProbeClient::Take(std::size_t count, Deadline deadline) {
  while (rxEnd_ - rxBegin_ < count) ReceiveMore(deadline);
  const std::uint8_t* bytes = rxBuffer_.data() + rxBegin_;
  rxBegin_ += count;
  return bytes;
}

// Moves the untaken bytes to the front, then appends what one recv brings.
void ProbeClient::ReceiveMore(Deadline deadline) {
  // Compacting first leaves the whole free tail for recv; without it repeated takes would walk
  // rxBegin_ to the end and leave no room.
  std::copy(rxBuffer_.begin() + static_cast<std::ptrdiff_t>(rxBegin_),
            rxBuffer_.begin() + static_cast<std::ptrdiff_t>(rxEnd_), rxBuffer_.begin());
  rxEnd_ -= rxBegin_;
  rxBegin_ = 0;
  const int fd = Socket();
  for (;;) {
    // Tries recv before polling, since data may already be waiting; only EAGAIN leads to a wait.
    const ssize_t got = ::recv(fd, rxBuffer_.data() + rxEnd_, rxBuffer_.size() - rxEnd_, 0);
    if (got > 0) {
      rxEnd_ += static_cast<std::size_t>(got);
      return;
    }
    if (got == 0) throw ProbeError("connection closed by the server");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw ProbeError(SystemErrorText("recv", errno));
    if (!WaitFor(fd, POLLIN, deadline)) throw ProbeError("timed out waiting for a reply");
  }
}

}  // namespace tamsinprobe
