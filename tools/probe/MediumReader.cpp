/*
 * Copies a range of blocks from a device into a file. ReadToFile cuts the range into READ(10)
 * commands of at most BlocksPerCommand blocks, runs each through ReadBlocks and the client,
 * appends each GOOD reply's data to the file and advances the progress line. The first reply that
 * is not GOOD ends the loop and stays in the outcome with its LBA; file errors and short GOOD data
 * throw ProbeError.
 */
#include "probe/MediumReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "probe/ProgressLine.h"

namespace tamsinprobe {
namespace {

constexpr std::uint64_t kMaxBlocksPerCommand = 96;
// The server's data buffer: no command may ask for more.
constexpr std::uint64_t kMaxBytesPerCommand = 196608;
constexpr std::uint8_t kStatusGood = 0x00;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

ProbeError FileError(const std::string& action, const std::string& path) {
  return ProbeError(action + " " + path + ": " + std::strerror(errno));
}

File OpenForWriting(const std::string& path) {
  File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw FileError("cannot open", path);
  return file;
}

void Write(std::FILE* file, const Bytes& bytes, const std::string& path) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    throw FileError("cannot write", path);
  }
}

std::uint64_t BlocksPerCommand(std::uint32_t blockLength) {
  // 196608 divided by the block length, kept between 1 and 96: 512-byte blocks give 384, capped to
  // 96; 4096-byte blocks give 48; a block length of 0 counts as 1.
  return std::clamp<std::uint64_t>(kMaxBytesPerCommand / std::max<std::uint32_t>(blockLength, 1), 1,
                                   kMaxBlocksPerCommand);
}

CommandReply ReadBlocks(ProbeClient& client, const Command& base, std::uint32_t lba,
                        std::uint16_t blocks, std::uint32_t blockLength) {
  Command command = base;
  command.cdb = Read10Cdb(lba, blocks);
  command.cbDataIn = blocks * blockLength;
  CommandReply reply = client.Execute(command);
  if (reply.status == kStatusGood && reply.dataIn.size() != command.cbDataIn) {
    throw ProbeError("READ(10) at lba " + std::to_string(lba) + " returned " +
                     std::to_string(reply.dataIn.size()) + " of " +
                     std::to_string(command.cbDataIn) + " bytes");
  }
  return reply;
}

}  // namespace

ReadOutcome ReadToFile(ProbeClient& client, const Command& base, const ReadPlan& plan,
                       const std::string& path) {
  File file = OpenForWriting(path);
  ProgressLine progress(plan.blocks * plan.blockLength);
  const std::uint64_t step = BlocksPerCommand(plan.blockLength);
  ReadOutcome outcome;
  for (std::uint64_t done = 0; done < plan.blocks; done += step) {
    outcome.lastLba = static_cast<std::uint32_t>(plan.firstLba + done);
    // The last command takes only what is left: 1000 blocks at 96 each are ten commands of 96 and
    // one of 40.
    const auto blocks = static_cast<std::uint16_t>(std::min(step, plan.blocks - done));
    outcome.lastReply = ReadBlocks(client, base, outcome.lastLba, blocks, plan.blockLength);
    // A failed command's data is never written; its reply, sense included, reaches the caller.
    if (outcome.lastReply.status != kStatusGood) break;
    Write(file.get(), outcome.lastReply.dataIn, path);
    outcome.bytesWritten += outcome.lastReply.dataIn.size();
    progress.Update(outcome.bytesWritten);
  }
  progress.Finish(outcome.bytesWritten);
  // fflush surfaces buffered write errors here, since the fclose run by the File deleter reports
  // none.
  if (std::fflush(file.get()) != 0) throw FileError("cannot write", path);
  return outcome;
}

}  // namespace tamsinprobe
