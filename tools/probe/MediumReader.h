// Reads a range of blocks into a file with consecutive READ(10) commands, showing
// progress on a terminal. Stops at the first command that does not end GOOD.
#pragma once

#include <cstdint>
#include <string>

#include "probe/ProbeClient.h"

namespace tamsinprobe {

struct ReadPlan {
  std::uint32_t firstLba = 0;
  std::uint64_t blocks = 0;
  std::uint32_t blockLength = 0;
};

struct ReadOutcome {
  CommandReply lastReply;    // of the last command sent: GOOD unless the read stopped early
  std::uint32_t lastLba = 0;  // first block of that command
  std::uint64_t bytesWritten = 0;
};

// `base` supplies the device and timeout of every command. Throws ProbeError on a
// file error, or on a GOOD reply that carries less data than asked.
ReadOutcome ReadToFile(ProbeClient& client, const Command& base, const ReadPlan& plan,
                       const std::string& path);

}  // namespace tamsinprobe
