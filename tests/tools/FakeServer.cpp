/*
 * Implements the loopback test server. The constructor binds a kernel-chosen port and starts a
 * thread that accepts one client and runs the script on it, storing any exception text in
 * failure_; Finish reads that text only after joining the thread. FakeConnection reads exact byte
 * counts, polling before each recv, so a read completes, reports the end, or throws. The free
 * functions build and parse wire messages by raw header offsets: WireReply makes one reply,
 * ReadCommand reassembles a command from its stage-0 message and any data-out messages, and
 * ServeCommands chains the CONNECT read with a command loop.
 */
#include "FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace faketest {
namespace {

// Each poll waits at most this long. A read that arrives in many pieces restarts the wait for
// every piece.
constexpr int kWaitMilliseconds = 5000;
constexpr std::size_t kHeaderSize = 64, kConnectSize = 1048;
// Offsets in the 64-byte header of cbUsed, Stage, CacheFlags and ScsiFlags.
constexpr std::size_t kCbUsed = 8, kStage = 58, kCacheFlags = 62, kScsiFlags = 63;
constexpr std::uint8_t kExecuteBits = 0x04 | 0x20;

void WaitReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // poll returns 0 on timeout and -1 on error, and both throw. A hangup also counts as readable,
  // so the recv that follows sees the end.
  if (::poll(&entry, 1, kWaitMilliseconds) != 1) throw std::runtime_error("fake server: timed out");
}

int ListenOnLoopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port zero lets the kernel pick a free port, which getsockname then reads back
  // into address.
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake server: cannot listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

FakeConnection::~FakeConnection() { Close(); }

std::optional<Bytes> FakeConnection::ReadOrEnd(std::size_t count) {
  Bytes bytes(count);
  std::size_t got = 0;
  // recv may return fewer bytes than asked, so the loop continues. An end before the first byte is
  // a clean close between messages; an end after it is a torn message. Example: asking for 64
  // bytes when the peer closes after 10 throws.
  while (got < count) {
    WaitReadable(fd_);
    const ssize_t n = ::recv(fd_, bytes.data() + got, count - got, 0);
    if (n <= 0 && got == 0) return std::nullopt;
    if (n <= 0) throw std::runtime_error("fake server: peer closed inside a message");
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

Bytes FakeConnection::Read(std::size_t count) {
  std::optional<Bytes> bytes = ReadOrEnd(count);
  if (!bytes) throw std::runtime_error("fake server: peer closed");
  return *bytes;
}

// A byte that did arrive is consumed and lost, and the result is false.
bool FakeConnection::PeerClosed() {
  std::uint8_t byte;
  WaitReadable(fd_);
  return ::recv(fd_, &byte, 1, 0) <= 0;
}

void FakeConnection::Write(const Bytes& bytes) {
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process. A short send counts
  // as failure.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("fake server: send failed");
  }
}

void FakeConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Setting -1 makes Close idempotent, so the destructor does nothing after an explicit Close.
  fd_ = -1;
}

void FakeConnection::Reset() {
  // Linger on with a zero timeout makes close send a reset instead of an orderly shutdown.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

FakeServer::FakeServer(Script script) {
  listener_ = ListenOnLoopback(port_);
  // The script is moved into the thread. If no client connects within the wait, WaitReadable
  // throws and that becomes the failure. The connection's destructor closes the socket even when
  // the script throws, so the client sees the end.
  thread_ = std::thread([this, script = std::move(script)] {
    try {
      WaitReadable(listener_);
      FakeConnection connection(::accept(listener_, nullptr, nullptr));
      script(connection);
    } catch (const std::exception& error) {
      failure_ = error.what();
    }
  });
}

FakeServer::~FakeServer() { Finish(); }

std::string FakeServer::Finish() {
  // Joining first orders the thread's write of failure_ before the read below. Repeated calls just
  // return the stored text.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
  return failure_;
}

std::uint16_t UnusedPort() {
  // The listener is closed at once, so a connect to this port is refused unless something else
  // takes it.
  std::uint16_t port = 0;
  ::close(ListenOnLoopback(port));
  return port;
}

std::uint32_t Le32(const Bytes& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Bytes are shifted in from the highest offset down: 09 0A 0B 0C give 0x0C0B0A09. at() throws
  // past the end.
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(offset + i);
  return value;
}

Bytes WireReply(std::uint8_t stage, const Bytes& payload, std::uint8_t cacheFlags) {
  Bytes message(kHeaderSize, 0);
  // cbUsed is the payload size, little-endian. Example: 36 bytes set byte 8 to 0x24 and bytes
  // 9..11 to zero.
  for (int i = 0; i < 4; ++i) message[kCbUsed + i] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
  message[kStage] = stage;
  message[kCacheFlags] = cacheFlags;
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

std::optional<ReceivedCommand> ReadCommand(FakeConnection& connection) {
  std::optional<Bytes> header = connection.ReadOrEnd(kHeaderSize);
  if (!header) return std::nullopt;
  // cbUsed of the stage-0 header sizes the CDB payload.
  ReceivedCommand command{*header, connection.Read(Le32(*header, kCbUsed)), {}, {}};
  // Either execute bit marks a command with no data-out messages. Otherwise stage-1 messages are
  // read until one has bit 0 of CacheFlags set, and their payloads are joined in order.
  bool last = (command.header[kScsiFlags] & kExecuteBits) != 0;
  while (!last) {
    Bytes dataHeader = connection.Read(kHeaderSize);
    const Bytes data = connection.Read(Le32(dataHeader, kCbUsed));
    command.dataOut.insert(command.dataOut.end(), data.begin(), data.end());
    last = (dataHeader[kCacheFlags] & 1) != 0;
    command.dataOutHeaders.push_back(std::move(dataHeader));
  }
  return command;
}

FakeServer::Script ServeCommands(Bytes* connect,
                                 std::function<Bytes(const ReceivedCommand&)> answer) {
  // *connect is written on the server thread. The caller may read it after Finish, or from inside
  // answer, which only runs after the CONNECT read.
  return [connect, answer = std::move(answer)](FakeConnection& connection) {
    *connect = connection.Read(kConnectSize);
    while (std::optional<ReceivedCommand> command = ReadCommand(connection)) {
      connection.Write(answer(*command));
    }
  };
}

}  // namespace faketest
