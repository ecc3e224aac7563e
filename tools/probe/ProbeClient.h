// The controller's side of the storage protocol: a blocking client that connects to a
// storage server, sends its CONNECT header and SCSI commands framed in 64-byte
// headers, and collects the reply messages of each command.
//
// Written from the wire description alone, so that tests and operators check the
// server against the protocol rather than against the server's own records.
// Failures throw ProbeError. One thread per client.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsinprobe {

class ProbeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kConnectSize = 1048;

// Stages of a message.
constexpr std::uint8_t kStageCommand = 0, kStageDataOut = 1, kStageDataIn = 2, kStageSense = 3,
                       kStageStatus = 4;
// ScsiFlags bits of a command message.
constexpr std::uint8_t kFlagDataInExecute = 0x04, kFlagDataOut = 0x08, kFlagUnspecified = 0x10,
                       kFlagDataOutExecute = 0x20;

// The 64-byte header of every message, field by field (little-endian on the wire).
struct MessageHeader {
  std::array<std::uint8_t, 8> abReserved1{};
  std::uint32_t cbUsed = 0;
  std::uint32_t dwSequence = 0;
  std::uint32_t dwRequestContext = 0;
  std::uint32_t dwBlockNumber = 0;
  std::uint32_t cbDataIn = 0;
  std::uint32_t cbDataOut = 0;
  std::uint32_t cTimeoutSeconds = 0;
  std::array<std::uint8_t, 20> abReserved2{};
  std::uint8_t OwnedBy = 0;
  std::uint8_t Func = 0;
  std::uint8_t Stage = 0;
  std::uint8_t DevIndex = 0;
  std::uint8_t Target = 0;
  std::uint8_t LUN = 0;
  std::uint8_t CacheFlags = 0;
  std::uint8_t ScsiFlags = 0;

  std::array<std::uint8_t, kHeaderSize> Encode() const;
  static MessageHeader Decode(const std::uint8_t* bytes);
};

// The 1048-byte first message of a connection.
struct ConnectRequest {
  std::uint32_t dwIpAddress = 0;
  std::uint8_t bShareIndex1 = 0;
  std::uint8_t bShareIndex2 = 0;
  std::uint16_t wPortNumber = 0;
  // Paths as UTF-16 text; the length fields default to the path lengths (a drive
  // named by letter is sent as e.g. u"E:\\" with length 3).
  std::u16string path1;
  std::u16string path2;
  std::optional<std::uint8_t> path1LengthOverride;
  std::optional<std::uint8_t> path2LengthOverride;
  std::array<std::uint8_t, 8> abVendorId{};

  std::array<std::uint8_t, kConnectSize> Encode() const;
};

// One SCSI command as the controller sends it.
struct Command {
  Bytes cdb;
  std::uint32_t cbDataIn = 0;       // data-in allocation
  Bytes dataOut;                     // sent in stage-1 messages after the command
  std::uint32_t cbDataOutField = 0;  // cbDataOut field; 0 means dataOut.size()
  std::uint8_t devIndex = 0;
  std::uint32_t timeoutSeconds = 30;
  std::uint32_t requestContext = 0;
  std::uint8_t scsiFlags = 0;        // 0: 0x08 when there is data out, else 0x04
  std::size_t dataOutChunk = 4096;   // bytes per stage-1 message
};

struct ReplyMessage {
  MessageHeader header;
  Bytes payload;
};

// Everything the server sent for one command, in arrival order, and the parts joined.
struct CommandReply {
  std::vector<ReplyMessage> messages;
  Bytes dataIn;
  Bytes sense;
  std::uint8_t status = 0xFF;
};

class ProbeClient {
 public:
  // Connects to host:port (IPv4 text or name); `timeout` bounds every later wait.
  ProbeClient(const std::string& host, std::uint16_t port,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~ProbeClient();
  ProbeClient(const ProbeClient&) = delete;
  ProbeClient& operator=(const ProbeClient&) = delete;

  void SendConnect(const ConnectRequest& request);
  // Sends a command (and its data out) and reads replies up to the status message.
  CommandReply Execute(const Command& command);

  // Low-level pieces, for tests that break the protocol on purpose.
  void SendBytes(const Bytes& bytes);
  void SendMessage(const MessageHeader& header, const Bytes& payload);
  ReplyMessage ReadMessage();
  // Reads replies up to and including the status message.
  CommandReply ReadReply();
  // True when the server closes the connection within `wait` (no bytes arrive).
  bool WaitForClose(std::chrono::milliseconds wait);
  void Close();

 private:
  using Deadline = std::chrono::steady_clock::time_point;

  int Socket() const;
  Deadline NextDeadline() const;
  // The next `count` received bytes, valid until the next call; waits until `deadline`.
  const std::uint8_t* Take(std::size_t count, Deadline deadline);
  void ReceiveMore(Deadline deadline);

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  // Received bytes not yet taken are rxBuffer_[rxBegin_, rxEnd_): one recv may
  // bring many messages.
  Bytes rxBuffer_;
  std::size_t rxBegin_ = 0;
  std::size_t rxEnd_ = 0;
};

// CDB builders for the commands the probe knows by name.
Bytes InquiryCdb(std::uint8_t allocation = 36);
Bytes TestUnitReadyCdb();
Bytes ReadCapacityCdb();
Bytes Read10Cdb(std::uint32_t lba, std::uint16_t blocks);
Bytes Write10Cdb(std::uint32_t lba, std::uint16_t blocks);
// Parses "12 00 00 00 24 00" or "120000002400" into bytes.
Bytes ParseHex(const std::string& text);

}  // namespace tamsinprobe
