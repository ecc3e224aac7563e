// The wire protocol through the real server on 127.0.0.1, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "DeviceTestSupport.h"
#include "ServerFixture.h"

using namespace tamsintest;
using tamsinprobe::ConnectRequest;
using tamsinprobe::ReplyMessage;

namespace {

// Stage values in reply headers. Requests in these tests send stage 1 for data-out pieces and for
// the message that completes a stored command.
constexpr std::uint8_t kStageDataIn = 2, kStageSense = 3, kStageStatus = 4;

// A file that cannot be opened yields empty bytes.
Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SessionTest : public ::testing::Test {
 protected:
  // The image member is declared before the server, so the 64-block image of 2048-byte blocks
  // exists when the server is started with it.
  SessionTest() : image(PatternImage(64, 2048)), server({"-iso", image.path()}) {}
  void SetUp() override { ASSERT_TRUE(server.listening()) << server.process().Output(); }

  TempFile image;
  RunningServer server;
};

// Every reply header echoes the request context and the command's data-in length, and marks its
// last message. Sequence numbers count messages, not commands: the INQUIRY uses 0 and 1, so the
// TEST UNIT READY, which has only a status message, gets 2 with context 0.
TEST_F(SessionTest, InquiryRepliesWithDataInThenStatusAndConsecutiveSequence) {
  ConnectRequest connect;
  connect.abVendorId = {'A', 'C', 'M', 'E', 'c', 'o', 'r', 'p'};
  auto client = server.Connect(connect);
  auto command = CommandOf(tamsinprobe::InquiryCdb(36), 36);
  command.requestContext = 0xCAFEF00D;
  auto reply = client->Execute(command);

  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(HeaderBytes(reply.messages[0]), ReplyHeader(36, 0, 0xCAFEF00D, 36, kStageDataIn, 0, true));
  // Bytes 8 to 31 of the INQUIRY data: the vendor from the CONNECT header, then the product text.
  EXPECT_EQ(Bytes(reply.dataIn.begin() + 8, reply.dataIn.begin() + 32), Bytes(std::begin("ACMEcorpRemote Iso CDROM"), std::end("ACMEcorpRemote Iso CDROM") - 1));
  EXPECT_EQ(HeaderBytes(reply.messages[1]), ReplyHeader(1, 1, 0xCAFEF00D, 36, kStageStatus, 0, true));
  EXPECT_EQ(reply.messages[1].payload, Bytes{0x00});

  auto second = client->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0));
  ASSERT_EQ(second.messages.size(), 1u);
  EXPECT_EQ(HeaderBytes(second.messages[0]), ReplyHeader(1, 2, 0, 0, kStageStatus, 0, true));
}

// Sequence numbers alternate between clients, so one counter serves the whole server.
TEST_F(SessionTest, SequenceCounterIsSharedByAllClients) {
  auto first = server.Connect();
  auto second = server.Connect();
  EXPECT_EQ(first->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).messages[0].header.dwSequence, 0u);
  EXPECT_EQ(second->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).messages[0].header.dwSequence, 1u);
  EXPECT_EQ(first->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).messages[0].header.dwSequence, 2u);
}

// Five blocks from LBA 3 are 10240 bytes, sent as 4096 + 4096 + 2048 plus a status message, four
// messages in all. Every header carries the total 10240, and only the third data message is marked
// last. The data must equal image bytes 6144 to 16383.
TEST_F(SessionTest, LongDataInGoesOutInChunksOf4096WithTheLastMarked) {
  auto client = server.Connect();
  auto reply = client->Execute(CommandOf(tamsinprobe::Read10Cdb(3, 5), 5 * 2048));
  ASSERT_EQ(reply.messages.size(), 4u);
  const std::uint32_t sizes[] = {4096, 4096, 2048};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(HeaderBytes(reply.messages[i]), ReplyHeader(sizes[i], i, 0, 10240, kStageDataIn, 0, i == 2));
  }
  const Bytes file = FileBytes(image.path());
  EXPECT_EQ(reply.dataIn, Bytes(file.begin() + 3 * 2048, file.begin() + 8 * 2048));
  EXPECT_EQ(reply.status, 0x00);
}

TEST_F(SessionTest, ReplyNeverCarriesMoreDataThanAllocated) {
  auto client = server.Connect();
  // A MODE SENSE(6) with an allocation of 4 bytes and a 4-byte data-in length.
  auto reply = client->Execute(CommandOf({0x1A, 0, 0x3F, 0, 4, 0}, 4));
  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(HeaderBytes(reply.messages[0]), ReplyHeader(4, 0, 0, 4, kStageDataIn, 0, true));
  EXPECT_EQ(reply.dataIn, (Bytes{0x00, 0x20, 0x01, 0x00}));
}

TEST_F(SessionTest, UnansweredCommandsGetCheckConditionWithIllegalRequestSense) {
  struct Case {
    const char* name;
    Bytes cdb;
    std::uint32_t cbDataIn;
    std::uint8_t devIndex;
    Bytes sense;
  };
  // Each case answers with an 18-byte sense message and then a status of 02h, so the sequence
  // advances by two per case. The read-beyond row expects response code F0h, fixed-format sense
  // with the valid bit set. Index 5 and index 200 are expected to give the same sense.
  const Case cases[] = {
      {"opcode without a handler", {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 0xFC, 0}, 252, 0, Sense70(0x05, 0x20, 0x00)},
      {"handler refused its fields", tamsinprobe::InquiryCdb(35), 35, 0, Sense70(0x05, 0x24, 0x00)},
      {"read beyond the allocation", tamsinprobe::Read10Cdb(0, 2), 2048, 0,
       {0xF0, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}},
      {"no device at that index", tamsinprobe::InquiryCdb(36), 36, 5, Sense70(0x05, 0x25, 0x00)},
      {"index beyond the table", tamsinprobe::InquiryCdb(36), 36, 200, Sense70(0x05, 0x25, 0x00)},
  };
  auto client = server.Connect();
  std::uint32_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = client->Execute(CommandOf(c.cdb, c.cbDataIn, c.devIndex));
    ASSERT_EQ(reply.messages.size(), 2u);
    EXPECT_EQ(HeaderBytes(reply.messages[0]), ReplyHeader(18, sequence++, 0, c.cbDataIn, kStageSense, c.devIndex, true));
    EXPECT_EQ(reply.sense, c.sense);
    EXPECT_EQ(HeaderBytes(reply.messages[1]), ReplyHeader(1, sequence++, 0, c.cbDataIn, kStageStatus, c.devIndex, true));
    EXPECT_EQ(reply.status, 0x02);
  }
}

TEST_F(SessionTest, AnswersThatAreWrittenButUnhandledAreSentAsWritten) {
  auto client = server.Connect();
  // GET EVENT STATUS NOTIFICATION answers 8 zero bytes, good status and no sense.
  auto events = client->Execute(CommandOf({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8));
  EXPECT_EQ(events.dataIn, Bytes(8, 0));
  EXPECT_EQ(events.status, 0x00);
  EXPECT_TRUE(events.sense.empty());

  // GET CONFIGURATION with a 16-byte allocation gets only its status message, with no data-in
  // message.
  auto config = client->Execute(CommandOf({0x46, 0x01, 0, 0, 0, 0, 0, 0, 16, 0}, 16));
  ASSERT_EQ(config.messages.size(), 1u);
  EXPECT_EQ(config.status, 0x00);
}

TEST_F(SessionTest, DirectionDecidesWhetherDataInIsSent) {
  auto client = server.Connect();
  struct Case {
    std::uint8_t flags;
    std::size_t messages;
  };
  // Bits apply in the order 04h, 08h, 10h, 20h, so a later one overrides; only data
  // in sends the 36 INQUIRY bytes the device produced.
  for (const Case& c : {Case{0x20, 1}, Case{0x04 | 0x10, 1}, Case{0x04 | 0x08, 1}, Case{0x04 | 0x41, 2}}) {
    auto command = CommandOf(tamsinprobe::InquiryCdb(36), 36);
    command.scsiFlags = c.flags;
    auto reply = client->Execute(command);
    EXPECT_EQ(reply.messages.size(), c.messages) << int(c.flags);
    EXPECT_EQ(reply.status, 0x00);
  }
}

TEST_F(SessionTest, DataOutIsGatheredBeforeExecutionAndEchoesTheLargerCount) {
  auto client = server.Connect();
  // The data-in length is 0 and data out is 6144 bytes, sent in 1000-byte pieces. The sense
  // header's transfer field shows 6144, the larger of the two. The reply comes only after all
  // pieces arrive, and it is the sense for an unknown opcode.
  auto command = CommandOf(tamsinprobe::Write10Cdb(0, 3), 0);
  command.dataOut = Bytes(3 * 2048, 0x5A);
  command.dataOutChunk = 1000;
  auto reply = client->Execute(command);
  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(HeaderBytes(reply.messages[0]), ReplyHeader(18, 0, 0, 6144, kStageSense, 0, true));
  EXPECT_EQ(reply.sense, Sense70(0x05, 0x20, 0x00));
  EXPECT_EQ(FileBytes(image.path()), PatternImage(64, 2048)) << "an image is never written";
}

TEST_F(SessionTest, HeaderSplitAcrossSegmentsIsReassembled) {
  auto client = server.Connect();
  tamsinprobe::MessageHeader h;
  h.cbUsed = 6;
  h.cbDataIn = 36;
  h.ScsiFlags = 0x04;
  auto raw = h.Encode();
  // The 64-byte header is cut after 30 bytes. The 200 ms pause makes the server see two separate
  // segments.
  client->SendBytes(Bytes(raw.begin(), raw.begin() + 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Bytes rest(raw.begin() + 30, raw.end());
  const Bytes cdb = tamsinprobe::InquiryCdb(36);
  rest.insert(rest.end(), cdb.begin(), cdb.end());
  client->SendBytes(rest);
  auto reply = client->ReadReply();
  EXPECT_EQ(reply.dataIn.size(), 36u);
  EXPECT_EQ(reply.status, 0x00);
}

TEST_F(SessionTest, CommandWithoutExecuteBitWaitsForTheNextMessage) {
  auto client = server.Connect();
  tamsinprobe::MessageHeader h;
  h.cbUsed = 6;
  h.cbDataIn = 36;
  h.ScsiFlags = 0x10;  // no execute bit: the command is only stored
  client->SendMessage(h, tamsinprobe::InquiryCdb(36));
  // While the stored command waits, the connection stays open; only the 300 ms without a close is
  // checked.
  EXPECT_FALSE(client->WaitForClose(std::chrono::milliseconds(300)));
  tamsinprobe::MessageHeader last;
  // A stage-1 message marked last completes the stored command and runs it.
  last.Stage = 1;
  last.CacheFlags = 1;
  client->SendMessage(last, {});
  auto reply = client->ReadReply();
  // Direction stays "unspecified", so the 36 bytes are not sent.
  ASSERT_EQ(reply.messages.size(), 1u);
  EXPECT_EQ(reply.status, 0x00);
}

// Requests beyond the server's buffers end the client with 0xE0000013; others go on.
TEST_F(SessionTest, RequestsBeyondTheBuffersEndOnlyThatClient) {
  struct Case {
    const char* name;
    std::uint32_t cbUsed;
    std::uint32_t cbDataIn;
    std::uint32_t cbDataOut;
    std::uint8_t stage;
  };
  // The sizes that end a client: a payload above 4096 bytes, a CDB above 16 bytes, and a data
  // length of 196609, one above 48 × 4096.
  const Case cases[] = {
      {"payload above 4096", 4097, 0, 0, 0},
      {"CDB above 16 bytes", 17, 0, 0, 0},
      {"data in above the buffer", 10, 196609, 0, 0},
      {"data out above the buffer", 10, 0, 196609, 0},
  };
  // The bystander holds entry 0, and each case's client reuses the freed entry 1. After each case
  // the bystander must still get good status.
  auto bystander = server.Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = server.Connect();
    tamsinprobe::MessageHeader h;
    h.cbUsed = c.cbUsed;
    h.cbDataIn = c.cbDataIn;
    h.cbDataOut = c.cbDataOut;
    h.Stage = c.stage;
    h.ScsiFlags = 0x04;
    // At most 4096 payload bytes are sent, so the 4097 case sends one byte less than it announces.
    client->SendMessage(h, Bytes(std::min<std::uint32_t>(c.cbUsed, 4096), 0));
    EXPECT_TRUE(client->WaitForClose(std::chrono::seconds(5)));
    EXPECT_TRUE(server.ClientEnded("e0000013", 1));
    EXPECT_EQ(bystander->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
    // Reads any pending server output.
    server.process().Output();
  }
}

// Starts a WRITE(10) and sends `pieces` data-out messages of 4096 bytes, none marked last.
void SendUnfinishedWrite(tamsinprobe::ProbeClient& client, int pieces) {
  // The header announces 8192 data-out bytes. The pieces after it use stage 1 and never set the
  // last flag, so the write never completes.
  tamsinprobe::MessageHeader command;
  command.cbUsed = 10;
  command.cbDataOut = 8192;
  command.ScsiFlags = 0x08;
  client.SendMessage(command, tamsinprobe::Write10Cdb(0, 4));
  tamsinprobe::MessageHeader piece;
  piece.Stage = 1;
  piece.cbUsed = 4096;
  for (int i = 0; i < pieces; ++i) client.SendMessage(piece, Bytes(4096, 1));
}

TEST_F(SessionTest, DataOutBeyondTheBufferEndsTheClient) {
  auto client = server.Connect();
  // 48 pieces fill exactly 196,608 bytes, and the 49th brings the total to 200,704.
  SendUnfinishedWrite(*client, 49);  // the 49th passes 196,608 bytes
  EXPECT_TRUE(client->WaitForClose(std::chrono::seconds(5)));
  EXPECT_TRUE(server.ClientEnded("e0000013", 0));
}

TEST_F(SessionTest, BadStageEndsOnlyThatClient) {
  auto first = server.Connect();
  auto second = server.Connect();
  tamsinprobe::MessageHeader h;
  // Stage 5 is outside the stages used elsewhere in these tests. Only the sender's entry 1 ends.
  h.Stage = 5;
  second->SendMessage(h, {});
  EXPECT_TRUE(second->WaitForClose(std::chrono::seconds(5)));
  EXPECT_TRUE(server.ClientEnded("e0000012", 1));
  EXPECT_EQ(first->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
}

TEST_F(SessionTest, ClosingEndsTheClientAndFreesItsEntry) {
  auto first = server.Connect();
  first->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0));
  first->Close();
  // Entries are freed on close and the lowest one is reused: `again` gets 0 and `other` gets 1.
  // The final wait checks that the three end lines come in that order.
  EXPECT_TRUE(server.ClientEnded("e0000010", 0));
  auto again = server.Connect();
  auto other = server.Connect();
  again->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0));
  other->Close();
  EXPECT_TRUE(server.ClientEnded("e0000010", 1));
  again->Close();
  EXPECT_TRUE(server.process().WaitForOutput("\nEe0000010-0.\n\nEe0000010-1.\n\nEe0000010-0.\n"));
}

TEST_F(SessionTest, PeerClosingMidDataOutEndsTheClient) {
  auto client = server.Connect();
  SendUnfinishedWrite(*client, 1);
  client->Close();
  EXPECT_TRUE(server.ClientEnded("e0000010", 0));
  // 14 is the length of the end line, so it must be the last thing in the output.
  EXPECT_EQ(server.process().Output().find("\nEe0000010-0.\n") + 14, server.process().Output().size())
      << "nothing was answered or traced after the failure";
}

TEST_F(SessionTest, ConnectionsBeyondSixteenAreClosedAndTheServerGoesOn) {
  std::vector<std::unique_ptr<tamsinprobe::ProbeClient>> clients;
  // Entries 0 to 15. The command on the last client makes sure all 16 were accepted before the
  // extra connection is opened.
  for (int i = 0; i < 16; ++i) clients.push_back(server.Connect());
  clients.back()->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0));
  auto extra = server.Open();
  EXPECT_TRUE(extra->WaitForClose(std::chrono::seconds(5)));
  // The extra connection is reported under index 16 and closed, while the others keep working.
  EXPECT_TRUE(server.ClientEnded("e000000d", 16));
  EXPECT_EQ(clients[7]->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
  clients[3]->Close();
  EXPECT_TRUE(server.ClientEnded("e0000010", 3));
  // Closing entry 3 makes room, so a new connection is served again.
  auto replacement = server.Connect();
  EXPECT_EQ(replacement->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
}

TEST_F(SessionTest, FailuresWhileReadingTheConnectHeaderEndOnlyThatConnection) {
  auto early = server.Open();
  // 100 zero bytes and then a close end the connection before its CONNECT header is complete.
  early->SendBytes(Bytes(100, 0));
  early->Close();
  EXPECT_TRUE(server.ClientEnded("e0000010", 0));

  ConnectRequest missing;
  missing.path1 = u"/no/such/image.iso";
  auto bad = server.Connect(missing);
  EXPECT_TRUE(bad->WaitForClose(std::chrono::seconds(5)));
  // An image path that does not exist ends the connection with 0xE0000002, and its entry 0 is
  // freed for the next one.
  EXPECT_TRUE(server.ClientEnded("e0000002", 0));

  auto good = server.Connect();
  EXPECT_EQ(good->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
}

TEST_F(SessionTest, ConnectCreatesDevicesOnlyWhileFewerThanTwoExist) {
  TempFile second(PatternImage(4, 2048));
  TempFile third(PatternImage(2, 2048));
  ConnectRequest connect;
  connect.path1 = std::u16string(second.path().begin(), second.path().end());
  connect.path2 = std::u16string(third.path().begin(), third.path().end());
  auto client = server.Connect(connect);
  auto capacity = client->Execute(CommandOf(tamsinprobe::ReadCapacityCdb(), 8, 1));
  // The fixture's image is entry 0, so path1 becomes entry 1. Its 4 blocks give last LBA 3 and a
  // block length of 0800h. With two devices now present, path2 is ignored and index 2 stays
  // unknown.
  EXPECT_EQ(capacity.dataIn, (Bytes{0, 0, 0, 3, 0, 0, 0x08, 0})) << "the first path became entry 1";
  EXPECT_EQ(client->Execute(CommandOf(tamsinprobe::ReadCapacityCdb(), 8, 2)).sense, Sense70(0x05, 0x25, 0x00));

  auto later = server.Connect(connect);
  // A later CONNECT with the same paths adds nothing either.
  EXPECT_EQ(later->Execute(CommandOf(tamsinprobe::ReadCapacityCdb(), 8, 2)).sense, Sense70(0x05, 0x25, 0x00));
}

TEST_F(SessionTest, EveryConnectHeaderSetsTheVendorOfEveryDevice) {
  auto client = server.Connect();
  ConnectRequest connect;
  connect.abVendorId = {'N', 'E', 'W', 'V', 'E', 'N', 'D', 'R'};
  auto other = server.Connect(connect);
  auto reply = client->Execute(CommandOf(tamsinprobe::InquiryCdb(36), 36));
  // The vendor set by the second client's CONNECT appears in the first client's INQUIRY.
  EXPECT_EQ(Bytes(reply.dataIn.begin() + 8, reply.dataIn.begin() + 16), Bytes(connect.abVendorId.begin(), connect.abVendorId.end()));
}

TEST(SessionWithoutDevices, ConnectPathsCreateEntriesZeroAndOne) {
  RunningServer server({"-debug"});
  ASSERT_TRUE(server.listening());
  TempFile image(PatternImage(10, 2048));
  ConnectRequest connect;
  connect.path1 = std::u16string(image.path().begin(), image.path().end());
  connect.path2 = connect.path1;
  auto client = server.Connect(connect);
  // Without -iso both paths are accepted as entries 0 and 1. The same 10-block image gives last
  // LBA 9 for each.
  EXPECT_EQ(client->Execute(CommandOf(tamsinprobe::ReadCapacityCdb(), 8, 0)).dataIn, (Bytes{0, 0, 0, 9, 0, 0, 8, 0}));
  EXPECT_EQ(client->Execute(CommandOf(tamsinprobe::ReadCapacityCdb(), 8, 1)).dataIn, (Bytes{0, 0, 0, 9, 0, 0, 8, 0}));
}

TEST(SessionWithoutDevices, DriveNamedByLetterIsNotAnImagePath) {
  RunningServer server({});
  ASSERT_TRUE(server.listening());
  ConnectRequest connect;
  connect.path1 = u"Q:\\";
  auto client = server.Connect(connect);
  EXPECT_TRUE(client->WaitForClose(std::chrono::seconds(5)));
  EXPECT_TRUE(server.ClientEnded("e0000002", 0));
}

// With no descriptor left, each connection that cannot be accepted is refused with
// one line, and the clients already served go on.
TEST(SessionAccept, FailedAcceptIsOneLineAndTheServerGoesOn) {
  TempFile image(PatternImage(4, 2048));
  // prlimit caps the server at 10 open descriptors, so accepting soon fails.
  RunningServer server({"-iso", image.path()}, {}, {"/usr/bin/prlimit", "--nofile=10:10"});
  ASSERT_TRUE(server.listening()) << server.process().Output();
  std::vector<std::unique_ptr<tamsinprobe::ProbeClient>> served;
  std::unique_ptr<tamsinprobe::ProbeClient> refused;
  // Opens connections until one fails its CONNECT or first command. Those that succeed stay open
  // and keep holding descriptors.
  while (!refused && served.size() < 16) {
    auto client = server.Open();
    try {
      client->SendConnect({});
      client->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0));
      served.push_back(std::move(client));
    } catch (const tamsinprobe::ProbeError&) {
      refused = std::move(client);
    }
  }
  ASSERT_TRUE(refused) << "the descriptor limit was never reached";
  ASSERT_FALSE(served.empty());
  // A connection that was never accepted is reported under index -1.
  EXPECT_TRUE(server.ClientEnded("e000000c", -1));
  EXPECT_EQ(served.front()->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
  // The pause gives a still-ready listener time to print more lines before they are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string& output = server.process().Output();
  std::size_t lines = 0;
  for (std::size_t at = output.find("\nEe000000c--1.\n"); at != std::string::npos; at = output.find("\nEe000000c--1.\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << "the listener must not stay ready for a connection it cannot take";

  served.front()->Close();
  // Closing a served client frees a descriptor, so a new connection is served again.
  EXPECT_TRUE(server.ClientEnded("e0000010", 0));
  EXPECT_EQ(server.Connect()->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
}

TEST(SessionTimeout, StalledPeersAreEndedAfterTheBound) {
  TempFile image(PatternImage(4, 2048));
  // -timeout 1 sets the stall bound used in this test.
  RunningServer server({"-iso", image.path(), "-timeout", "1"});
  ASSERT_TRUE(server.listening());
  auto silent = server.Open();  // connects and sends nothing
  auto busy = server.Connect();
  // The silent connection is ended at entry 0 after the bound.
  EXPECT_TRUE(server.ClientEnded("e0000010", 0));
  EXPECT_EQ(busy->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);

  tamsinprobe::MessageHeader h;
  h.cbUsed = 6;
  auto raw = h.Encode();
  // 20 of the 64 header bytes leave the server waiting mid-header until the bound ends the
  // connection.
  busy->SendBytes(Bytes(raw.begin(), raw.begin() + 20));  // stalls inside a header
  EXPECT_TRUE(busy->WaitForClose(std::chrono::seconds(5)));
  // The busy client was accepted after the silent one's entry 0 was freed.
  EXPECT_TRUE(server.process().WaitForOutput("\nEe0000010-0.\n\nEe0000010-0.\n"));
}

TEST(SessionAllowList, OnlyAllowedControllersAreServed) {
  TempFile image(PatternImage(4, 2048));
  RunningServer refusing({"-debug", "-iso", image.path(), "-allow", "192.0.2.0/24"});
  ASSERT_TRUE(refusing.listening());
  auto refused = refusing.Open();
  EXPECT_TRUE(refused->WaitForClose(std::chrono::seconds(5)));
  EXPECT_TRUE(refusing.process().WaitForOutput("Refused connection from 127.0.0.1\n"));

  RunningServer allowing({"-iso", image.path(), "-allow", "192.0.2.9", "-allow", "127.0.0.0/8"});
  ASSERT_TRUE(allowing.listening());
  EXPECT_EQ(allowing.Connect()->Execute(CommandOf(tamsinprobe::TestUnitReadyCdb(), 0)).status, 0x00);
}

}  // namespace
