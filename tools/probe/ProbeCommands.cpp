/*
 * Runs each parsed request as SCSI commands on one ProbeClient connection and prints each command,
 * its reply and any decoded fields to the given stream. RunProbe connects, sends the CONNECT
 * message, builds a base Command holding the device index and timeout, and passes a Session to
 * RunRequest, which dispatches on the request kind. Each runner either fills a copy of the base
 * command through Run or hands the transfer to ReadToFile, and reports whether the final status
 * was GOOD.
 */
#include "probe/ProbeCommands.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "probe/MediumReader.h"
#include "probe/ReplyFormat.h"

namespace tamsinprobe {
namespace {

constexpr std::uint8_t kStatusGood = 0x00;
constexpr std::uint32_t kCapacityLength = 8;
// Block length used for "read LBA BLOCKS", matching the 2048-byte blocks named in the usage text.
constexpr std::uint32_t kRangeBlockLength = 2048;

// What every command shares: the connection and the options' device and timeout.
struct Session {
  ProbeClient& client;
  Command base;
  std::ostream& out;
};

// Reads four big-endian bytes at offset; callers ensure offset + 4 is within the data, as
// ReadCapacity does by checking for eight bytes.
std::uint32_t GetBe32(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) << 24 | bytes[offset + 1] << 16 |
         bytes[offset + 2] << 8 | bytes[offset + 3];
}

// The whole file is read into memory; an empty file gives empty data out.
Bytes LoadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ProbeError("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

CommandReply Run(Session& session, const std::string& name, const Bytes& cdb,
                 std::uint32_t cbDataIn, Bytes dataOut = {}) {
  // Starting from a copy of the base means fields set for one command never carry into the next;
  // the CDB is printed before Execute so it shows even when Execute throws.
  Command command = session.base;
  command.cdb = cdb;
  command.cbDataIn = cbDataIn;
  command.dataOut = std::move(dataOut);
  session.out << name << ": " << HexBytes(cdb) << "\n";
  CommandReply reply = session.client.Execute(command);
  session.out << ReplyText(reply);
  return reply;
}

bool RunInquiry(Session& session, const ProbeRequest& request) {
  const CommandReply reply =
      Run(session, "INQUIRY", InquiryCdb(request.allocation), request.allocation);
  if (reply.status == kStatusGood) session.out << InquiryText(reply.dataIn);
  return reply.status == kStatusGood;
}

// Prints the capacity; nothing when the command did not end GOOD.
std::optional<Capacity> ReadCapacity(Session& session) {
  const CommandReply reply = Run(session, "READ CAPACITY", ReadCapacityCdb(), kCapacityLength);
  // A non-GOOD reply was already printed by Run, so nothing more is shown; a GOOD reply shorter
  // than eight bytes is a protocol failure and throws.
  if (reply.status != kStatusGood) return std::nullopt;
  if (reply.dataIn.size() < kCapacityLength) {
    throw ProbeError("READ CAPACITY returned " + std::to_string(reply.dataIn.size()) + " bytes");
  }
  // Bytes 0 to 3 hold the last LBA and bytes 4 to 7 the block length.
  const Capacity capacity{GetBe32(reply.dataIn, 0), GetBe32(reply.dataIn, 4)};
  session.out << CapacityText(capacity);
  return capacity;
}

bool RunCapacity(Session& session, const ProbeRequest&) {
  return ReadCapacity(session).has_value();
}

bool RunTestUnitReady(Session& session, const ProbeRequest&) {
  return Run(session, "TEST UNIT READY", TestUnitReadyCdb(), 0).status == kStatusGood;
}

bool RunReadPlan(Session& session, const ReadPlan& plan, const std::string& path) {
  session.out << "READ(10): lba " << plan.firstLba << ", " << plan.blocks << " blocks of "
              << plan.blockLength << " bytes, to " << path << "\n";
  const ReadOutcome outcome = ReadToFile(session.client, session.base, plan, path);
  const CommandReply& last = outcome.lastReply;
  session.out << StatusLine(last.status);
  if (!last.sense.empty()) session.out << SenseLine(last.sense);
  // The failing LBA is printed only on failure, while the byte count is printed either way so the
  // size of a partial file is reported.
  if (last.status != kStatusGood) session.out << "failed-at-lba: " << outcome.lastLba << "\n";
  session.out << "written: " << outcome.bytesWritten << " bytes\n";
  return last.status == kStatusGood;
}

bool RunRead(Session& session, const ProbeRequest& request) {
  return RunReadPlan(session, {request.lba, request.blocks, kRangeBlockLength}, request.outputPath);
}

bool RunReadAll(Session& session, const ProbeRequest& request) {
  const std::optional<Capacity> capacity = ReadCapacity(session);
  if (!capacity) return false;
  // The block count is lastLba + 1 in 64 bits: a last LBA of 0xFFFFFFFF gives 4294967296 blocks
  // instead of wrapping to 0.
  const ReadPlan plan{0, static_cast<std::uint64_t>(capacity->lastLba) + 1, capacity->blockLength};
  return RunReadPlan(session, plan, request.outputPath);
}

bool RunRawCdb(Session& session, const ProbeRequest& request) {
  Bytes dataOut = request.dataOutPath.empty() ? Bytes() : LoadFile(request.dataOutPath);
  return Run(session, "CDB", request.cdb, request.dataInLength, std::move(dataOut)).status ==
         kStatusGood;
}

bool RunRequest(Session& session, const ProbeRequest& request) {
  using Runner = bool (*)(Session&, const ProbeRequest&);
  // Indexed by RequestKind.
  static constexpr Runner kRunners[] = {RunInquiry, RunCapacity, RunTestUnitReady,
                                        RunRead,    RunReadAll,  RunRawCdb};
  // The kind's value is the index, so the table must list the runners in the order of
  // RequestKind's enumerators.
  return kRunners[static_cast<int>(request.kind)](session, request);
}

}  // namespace

bool RunProbe(const ProbeOptions& options, std::ostream& out) {
  ProbeClient client(options.host, options.port, std::chrono::seconds(options.timeoutSeconds));
  client.SendConnect(options.connect);
  Command base;
  base.devIndex = options.devIndex;
  base.timeoutSeconds = options.timeoutSeconds;
  Session session{client, base, out};
  bool allGood = true;
  for (std::size_t i = 0; i < options.requests.size(); ++i) {
    if (i > 0) out << "\n";
    // RunRequest sits left of && so it runs even after an earlier failure; the flush writes each
    // request's output before a later one can throw.
    allGood = RunRequest(session, options.requests[i]) && allGood;
    out.flush();
  }
  return allGood;
}

}  // namespace tamsinprobe
