// The probe library against hand-written bytes: its encoders field by field, and
// its client against a scripted fake server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "FakeServer.h"
#include "probe/ProbeClient.h"

namespace {

using namespace tamsinprobe;
using faketest::FakeConnection;
using faketest::FakeServer;
using faketest::Le32;
using faketest::WireReply;

// Used by the cases that expect a failure, so a silent server costs only this long; the
// elapsed-time check in the broken-reply test allows three times it.
constexpr auto kShortTimeout = std::chrono::milliseconds(300);

// One expected field for Layout: its bytes and the offset of its first byte. Entries are copied in
// table order, so a later entry overwrites an earlier one where they overlap; the connect test
// uses this to zero a path slot and then write the path over it.
struct FieldBytes {
  std::size_t offset;
  Bytes bytes;
};

// A record of `size` bytes from a table of fields; 0xEE marks a byte no field covers.
Bytes Layout(std::size_t size, const std::vector<FieldBytes>& fields) {
  Bytes record(size, 0xEE);
  for (const FieldBytes& field : fields) {
    std::copy(field.bytes.begin(), field.bytes.end(), record.begin() + field.offset);
  }
  return record;
}

// Byte i is seed + 7i modulo 256, so Pattern(3, 0x70) is 70 77 7E, and since 7 is odd no value
// repeats within 256 bytes, which makes a slice taken from the wrong place show up.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& array) {
  return Bytes(array.begin(), array.end());
}

// Every multi-byte field holds four different bytes, so a swapped byte order or a shifted offset
// changes the result: cbUsed 0x0A0B0C0D must appear as 0D 0C 0B 0A at offset 8.
TEST(MessageHeader, EncodesEveryFieldLittleEndianAtItsOffset) {
  MessageHeader header;
  header.abReserved1 = {1, 2, 3, 4, 5, 6, 7, 8};
  header.cbUsed = 0x0A0B0C0D;
  header.dwSequence = 0x11121314;
  header.dwRequestContext = 0x21222324;
  header.dwBlockNumber = 0x31323334;
  header.cbDataIn = 0x41424344;
  header.cbDataOut = 0x51525354;
  header.cTimeoutSeconds = 0x61626364;
  const Bytes reserved2 = Pattern(20, 0x70);
  std::copy(reserved2.begin(), reserved2.end(), header.abReserved2.begin());
  header.OwnedBy = 0x91;
  header.Func = 0x92;
  header.Stage = 0x93;
  header.DevIndex = 0x94;
  header.Target = 0x95;
  header.LUN = 0x96;
  header.CacheFlags = 0x97;
  header.ScsiFlags = 0x98;

  // The fields cover offsets 0 to 63 without a gap, and the eight one-byte fields from OwnedBy to
  // ScsiFlags sit at 56 to 63 in declaration order.
  const Bytes expected = Layout(kHeaderSize, {
      {0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {8, {0x0D, 0x0C, 0x0B, 0x0A}},
      {12, {0x14, 0x13, 0x12, 0x11}},
      {16, {0x24, 0x23, 0x22, 0x21}},
      {20, {0x34, 0x33, 0x32, 0x31}},
      {24, {0x44, 0x43, 0x42, 0x41}},
      {28, {0x54, 0x53, 0x52, 0x51}},
      {32, {0x64, 0x63, 0x62, 0x61}},
      {36, reserved2},
      {56, {0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98}},
  });

  EXPECT_EQ(ToBytes(header.Encode()), expected);
  // Decoding the expected bytes and encoding again must reproduce them, and the decoded cbDataIn
  // shows Decode reads the same little-endian order.
  EXPECT_EQ(ToBytes(MessageHeader::Decode(expected.data()).Encode()), expected);
  EXPECT_EQ(MessageHeader::Decode(expected.data()).cbDataIn, 0x41424344u);
}

TEST(ConnectRequest, EncodesEveryFieldAtItsOffset) {
  ConnectRequest request;
  request.dwIpAddress = 0x0A000001;
  request.bShareIndex1 = 3;
  request.bShareIndex2 = 4;
  request.wPortNumber = 0x1234;
  request.path1 = u"E:\\";
  request.path2 = u"C:\\d\u00e9.iso";
  request.abVendorId = {'A', 'C', 'M', 'E', ' ', ' ', ' ', ' '};

  // IP address little-endian at 0, share indexes at 4 and 5, port little-endian at 6, path lengths
  // in UTF-16 units at 8 and 9 (3 and 9 here), zeros to 16, then two 512-byte UTF-16LE path slots
  // at 16 and 528, each zeroed and overlaid with its path so é becomes E9 00, and the vendor id at
  // 1040.
  const Bytes expected = Layout(kConnectSize, {
      {0, {0x01, 0x00, 0x00, 0x0A}},
      {4, {3, 4, 0x34, 0x12}},
      {8, {3, 9}},
      {10, Bytes(6, 0)},
      {16, Bytes(512, 0)},
      {16, {'E', 0, ':', 0, '\\', 0}},
      {528, Bytes(512, 0)},
      {528, {'C', 0, ':', 0, '\\', 0, 'd', 0, 0xE9, 0, '.', 0, 'i', 0, 's', 0, 'o', 0}},
      {1040, {'A', 'C', 'M', 'E', ' ', ' ', ' ', ' '}},
  });
  EXPECT_EQ(ToBytes(request.Encode()), expected);
}

TEST(ConnectRequest, LengthFieldsFollowThePathsUnlessOverridden) {
  struct Case {
    std::u16string path1;
    std::optional<std::uint8_t> override1;
    std::u16string path2;
    std::optional<std::uint8_t> override2;
    std::uint8_t length1, length2;
  };
  const Case kCases[] = {
      {u"", {}, u"", {}, 0, 0},
      {u"a:\\", {}, u"", 3, 3, 3},
      {u"E:\\", 0, u"x.iso", 200, 0, 200},
      {std::u16string(255, u'p'), {}, u"", {}, 255, 0},
  };
  for (const Case& c : kCases) {
    ConnectRequest request;
    request.path1 = c.path1;
    request.path1LengthOverride = c.override1;
    request.path2 = c.path2;
    request.path2LengthOverride = c.override2;
    const auto bytes = request.Encode();
    EXPECT_EQ(bytes[8], c.length1);
    EXPECT_EQ(bytes[9], c.length2);
  }
}

TEST(ConnectRequest, RefusesAPathWithoutRoomForItsTerminator) {
  ConnectRequest request;
  // 256 units fill the whole 512-byte slot and leave no room for the terminator, so Encode throws;
  // 255 units, as in the length test, is still accepted.
  request.path2 = std::u16string(256, u'p');
  EXPECT_THROW(request.Encode(), ProbeError);
}

TEST(Cdbs, AreLaidOutBigEndian) {
  // Multi-byte CDB fields are big-endian: Read10Cdb(0x01020304, 0x0506) puts the LBA in bytes 2 to
  // 5 and the block count in bytes 7 and 8, and InquiryCdb asks for 36 bytes unless told
  // otherwise.
  const std::pair<Bytes, Bytes> kCases[] = {
      {InquiryCdb(), {0x12, 0, 0, 0, 36, 0}},
      {InquiryCdb(0xFF), {0x12, 0, 0, 0, 0xFF, 0}},
      {TestUnitReadyCdb(), {0, 0, 0, 0, 0, 0}},
      {ReadCapacityCdb(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {Read10Cdb(0x01020304, 0x0506), {0x28, 0, 1, 2, 3, 4, 0, 5, 6, 0}},
      {Write10Cdb(0xFFFFFFFE, 96), {0x2A, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 96, 0}},
  };
  for (const auto& [built, expected] : kCases) EXPECT_EQ(built, expected);
}

TEST(ParseHex, ReadsPairsWithOrWithoutSpaces) {
  // Whitespace, tabs included, may sit between or around pairs or be absent, digits are read in
  // either case, and empty text gives no bytes.
  const std::pair<std::string, Bytes> kCases[] = {
      {"12 00 00 00 24 00", {0x12, 0, 0, 0, 0x24, 0}},
      {"120000002400", {0x12, 0, 0, 0, 0x24, 0}},
      {" aB\tFf  0a0B ", {0xAB, 0xFF, 0x0A, 0x0B}},
      {"", {}},
  };
  for (const auto& [text, expected] : kCases) EXPECT_EQ(ParseHex(text), expected) << text;
}

TEST(ParseHex, RefusesOddDigitsAndOtherCharacters) {
  // An odd count of digits, a 0x prefix, non-hex letters and separators other than whitespace each
  // throw ProbeError.
  for (const char* text : {"1", "12 3", "1 23", "0x12", "zz", "12,34"}) {
    EXPECT_THROW(ParseHex(text), ProbeError) << text;
  }
}

// The stage-0 header the client must send, written from offsets.
Bytes ExpectedCommandHeader(std::uint32_t cdbLength, std::uint32_t context, std::uint32_t dataIn,
                            std::uint32_t dataOut, std::uint32_t timeout, std::uint8_t devIndex,
                            std::uint8_t scsiFlags) {
  // All other bytes stay zero, including sequence, block number and the Stage byte at 58; the
  // offsets are MessageHeader's: cbUsed 8, context 16, cbDataIn 24, cbDataOut 28, timeout 32,
  // DevIndex 59, ScsiFlags 63.
  Bytes header(kHeaderSize, 0);
  const std::pair<std::size_t, std::uint32_t> kFields[] = {
      {8, cdbLength}, {16, context}, {24, dataIn}, {28, dataOut}, {32, timeout}};
  for (const auto& [offset, value] : kFields) {
    for (int i = 0; i < 4; ++i) header[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  header[59] = devIndex;
  header[63] = scsiFlags;
  return header;
}

TEST(ProbeClient, ExecuteSendsTheCommandAndJoinsTheReplyParts) {
  const Bytes dataIn = Pattern(10000, 1);
  const Bytes sense = Pattern(18, 0x70);
  Bytes connect;
  faketest::ReceivedCommand received;
  // Reads the connect record and one command, then answers in a single write whose five parts the
  // client must split itself: 10000 data-in bytes as 4096, 4096 and 1808, then sense, then status
  // 0x02.
  FakeServer server([&](FakeConnection& connection) {
    connection.Read(kConnectSize).swap(connect);
    received = *faketest::ReadCommand(connection);
    connection.Write(faketest::Join({
        WireReply(kStageDataIn, Bytes(dataIn.begin(), dataIn.begin() + 4096), 0),
        WireReply(kStageDataIn, Bytes(dataIn.begin() + 4096, dataIn.begin() + 8192), 0),
        WireReply(kStageDataIn, Bytes(dataIn.begin() + 8192, dataIn.end())),
        WireReply(kStageSense, sense),
        WireReply(kStageStatus, {0x02}),
    }));
  });
  ProbeClient client("127.0.0.1", server.Port(), std::chrono::seconds(5));
  ConnectRequest request;
  request.abVendorId = {'V', 'E', 'N', 'D', 'O', 'R', '0', '1'};
  client.SendConnect(request);
  Command command;
  command.cdb = Read10Cdb(16, 5);
  command.cbDataIn = 10000;
  command.devIndex = 3;
  command.timeoutSeconds = 45;
  command.requestContext = 0xCAFEBABE;
  const CommandReply reply = client.Execute(command);
  ASSERT_EQ(server.Finish(), "");

  EXPECT_EQ(connect, ToBytes(request.Encode()));
  // The header carries the CDB length 10 as cbUsed, no data-out count, 45 seconds, device 3 and
  // ScsiFlags 0x04, the default chosen when a command has no data out.
  EXPECT_EQ(received.header, ExpectedCommandHeader(10, 0xCAFEBABE, 10000, 0, 45, 3, 0x04));
  EXPECT_EQ(received.cdb, command.cdb);
  EXPECT_EQ(reply.dataIn, dataIn);
  EXPECT_EQ(reply.sense, sense);
  EXPECT_EQ(reply.status, 0x02);
  std::vector<std::uint8_t> stages;
  for (const ReplyMessage& message : reply.messages) stages.push_back(message.header.Stage);
  // Every reply part is kept in arrival order: three data-in parts (stage 2), the sense (3) and
  // the status (4).
  EXPECT_EQ(stages, (std::vector<std::uint8_t>{2, 2, 2, 3, 4}));
  EXPECT_EQ(reply.messages[1].header.CacheFlags, 0);
  EXPECT_EQ(reply.messages[2].header.cbUsed, 1808u);
}

TEST(ProbeClient, ExecuteSendsDataOutInChunksMarkingTheLast) {
  struct Case {
    std::size_t size, chunk;
    std::uint32_t cbDataOutField;
    std::uint8_t scsiFlags;
    std::vector<std::uint32_t> chunks;
    std::uint32_t sentField;
    std::uint8_t sentFlags;
  };
  // 10000 bytes in 4096-byte chunks go as 4096, 4096 and 1808, with cbDataOut following the data
  // size and the data-out default flags 0x08; the last case sets cbDataOut 9 and flags 0x18 for 5
  // bytes, and both are sent as given.
  const Case kCases[] = {
      {10000, 4096, 0, 0, {4096, 4096, 1808}, 10000, 0x08},
      {4096, 4096, 0, 0, {4096}, 4096, 0x08},
      {5, 2, 9, 0x18, {2, 2, 1}, 9, 0x18},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    faketest::ReceivedCommand received;
    FakeServer server([&](FakeConnection& connection) {
      received = *faketest::ReadCommand(connection);
      connection.Write(WireReply(kStageStatus, {0x00}));
    });
    ProbeClient client("127.0.0.1", server.Port(), std::chrono::seconds(5));
    Command command;
    command.cdb = Write10Cdb(0, 5);
    command.dataOut = Pattern(c.size, 9);
    command.cbDataOutField = c.cbDataOutField;
    command.scsiFlags = c.scsiFlags;
    command.dataOutChunk = c.chunk;
    command.devIndex = 1;
    command.requestContext = 7;
    EXPECT_EQ(client.Execute(command).status, 0x00);
    ASSERT_EQ(server.Finish(), "");

    // Timeout 30 is what the header carries when timeoutSeconds is left unset.
    EXPECT_EQ(received.header, ExpectedCommandHeader(10, 7, 0, c.sentField, 30, 1, c.sentFlags));
    EXPECT_EQ(received.dataOut, command.dataOut);
    ASSERT_EQ(received.dataOutHeaders.size(), c.chunks.size());
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      // Each chunk header carries only its size as cbUsed, the context and the device; byte 58 is
      // the data-out stage and byte 62, CacheFlags, is 1 on the last chunk only.
      Bytes expected = ExpectedCommandHeader(c.chunks[i], 7, 0, 0, 0, 1, 0);
      expected[58] = kStageDataOut;
      expected[62] = i + 1 == c.chunks.size() ? 1 : 0;
      EXPECT_EQ(received.dataOutHeaders[i], expected) << "chunk " << i;
    }
  }
}

// Replies cut inside a header, and two replies in one segment.
TEST(ProbeClient, ReadsRepliesWhateverTheirSegmentation) {
  // The first write stops 30 bytes in, inside the first header; the second brings the rest of that
  // reply plus a whole second reply, which must stay buffered after Execute returns.
  const Bytes first = faketest::Join({WireReply(kStageDataIn, {1, 2, 3}), WireReply(kStageStatus, {0})});
  const Bytes second = WireReply(kStageStatus, {0x08});
  FakeServer server([&](FakeConnection& connection) {
    faketest::ReadCommand(connection);
    connection.Write(Bytes(first.begin(), first.begin() + 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connection.Write(faketest::Join({Bytes(first.begin() + 30, first.end()), second}));
  });
  ProbeClient client("127.0.0.1", server.Port(), std::chrono::seconds(5));
  Command command;
  command.cdb = InquiryCdb(3);
  command.cbDataIn = 3;
  const CommandReply reply = client.Execute(command);
  EXPECT_EQ(reply.dataIn, (Bytes{1, 2, 3}));
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(client.ReadReply().status, 0x08);
  EXPECT_EQ(server.Finish(), "");
}

TEST(ProbeClient, ExecuteThrowsOnBrokenReplies) {
  struct Case {
    const char* name;
    Bytes reply;
    bool close;
    std::string error;
  };
  // Byte 11 is the top byte of cbUsed, so this reply claims 0x10000000 = 268435456 payload bytes,
  // above the 196608 limit, and the client must refuse before waiting for them.
  Bytes huge = WireReply(kStageDataIn, {});
  huge[8 + 3] = 0x10;
  const Case kCases[] = {
      {"closed before the status", WireReply(kStageDataIn, {1}), true, "connection closed by the server"},
      {"closed inside a header", Bytes(20, 0), true, "connection closed by the server"},
      {"silent", {}, false, "timed out waiting for a reply"},
      {"stage 1 in a reply", WireReply(kStageDataOut, {}), false, "unexpected stage 1 in a reply"},
      {"two status bytes", WireReply(kStageStatus, {0, 0}), false, "status message with 2 bytes"},
      {"oversized payload", huge, false, "reply payload of 268435456 bytes exceeds 196608"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](FakeConnection& connection) {
      faketest::ReadCommand(connection);
      connection.Write(c.reply);
      // Only the closing cases give the client an end of stream; the others keep the connection
      // open until the client closes it below.
      if (!c.close) connection.PeerClosed();
    });
    ProbeClient client("127.0.0.1", server.Port(), kShortTimeout);
    Command command;
    command.cdb = TestUnitReadyCdb();
    const auto start = std::chrono::steady_clock::now();
    try {
      client.Execute(command);
      ADD_FAILURE() << "no ProbeError";
    } catch (const ProbeError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShortTimeout * 3);
    client.Close();
    EXPECT_EQ(server.Finish(), "");
  }
}

TEST(ProbeClient, ThrowsWhenNothingListens) {
  // No listener on this port, so connect is refused, and the constructor prefixes the error with
  // host and port.
  const std::uint16_t port = faketest::UnusedPort();
  try {
    ProbeClient client("127.0.0.1", port, kShortTimeout);
    ADD_FAILURE() << "connected";
  } catch (const ProbeError& error) {
    EXPECT_EQ(error.what(), "127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
  }
}

TEST(ProbeClient, WaitForCloseTellsAClosedPeerFromALiveOne) {
  struct Case {
    const char* name;
    std::function<void(FakeConnection&)> peer;
    bool closed;
  };
  // An orderly close reads as end of stream and a reset as ECONNRESET, both meaning closed; a
  // received byte or silence within the wait both mean the peer is alive.
  const Case kCases[] = {
      {"closes", [](FakeConnection& c) { c.Close(); }, true},
      {"resets", [](FakeConnection& c) { c.Reset(); }, true},
      {"sends a byte", [](FakeConnection& c) { c.Write({0}); c.PeerClosed(); }, false},
      {"stays open", [](FakeConnection& c) { c.PeerClosed(); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.peer);
    ProbeClient client("127.0.0.1", server.Port(), std::chrono::seconds(5));
    EXPECT_EQ(client.WaitForClose(kShortTimeout), c.closed);
    client.Close();
    EXPECT_EQ(server.Finish(), "");
  }
}

}  // namespace
