// A scripted stand-in for a storage server: listens on 127.0.0.1 at a free port,
// accepts one connection and runs a script on it in its own thread. Replies are
// written from field offsets here, never with the probe's own encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace faketest {

using Bytes = std::vector<std::uint8_t>;

// The accepted socket. Every wait gives up after a few seconds with std::runtime_error,
// so a broken client fails a test instead of hanging it.
class FakeConnection {
 public:
  explicit FakeConnection(int fd) : fd_(fd) {}
  ~FakeConnection();
  FakeConnection(const FakeConnection&) = delete;
  FakeConnection& operator=(const FakeConnection&) = delete;

  Bytes Read(std::size_t count);
  // Nothing when the peer closes before the first byte.
  std::optional<Bytes> ReadOrEnd(std::size_t count);
  // True when the peer closes without sending anything more.
  bool PeerClosed();
  void Write(const Bytes& bytes);
  void Close();
  // Closes with a reset instead of an orderly end.
  void Reset();

 private:
  int fd_;
};

class FakeServer {
 public:
  using Script = std::function<void(FakeConnection&)>;
  explicit FakeServer(Script script);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // Waits for the script to end; its failure, or empty when it ran through.
  std::string Finish();

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string failure_;
  std::thread thread_;
};

// A loopback port that nothing listens on.
std::uint16_t UnusedPort();

// Little-endian field of a header.
std::uint32_t Le32(const Bytes& bytes, std::size_t offset);
// A reply message: 64-byte header with cbUsed, Stage and CacheFlags set, then payload.
Bytes WireReply(std::uint8_t stage, const Bytes& payload, std::uint8_t cacheFlags = 1);
Bytes Join(const std::vector<Bytes>& parts);

// One command as a client sent it: the stage-0 header and CDB, then the stage-1
// headers and their data joined.
struct ReceivedCommand {
  Bytes header;
  Bytes cdb;
  std::vector<Bytes> dataOutHeaders;
  Bytes dataOut;
};

// Reads the stage-0 message and, when it has no execute bit, stage-1 messages up to
// the one marked last. Nothing when the peer closed between commands.
std::optional<ReceivedCommand> ReadCommand(FakeConnection& connection);

// A script that reads the CONNECT header into *connect, then answers every command
// with the bytes `answer` makes, until the client closes.
FakeServer::Script ServeCommands(Bytes* connect,
                                 std::function<Bytes(const ReceivedCommand&)> answer);

}  // namespace faketest
