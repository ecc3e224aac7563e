// tamsin-probe: checks a storage server from a shell. Exit codes: 0 every command
// ended GOOD, 1 one ended with another status, 2 usage, 3 connection, protocol or
// file error.
#include <iostream>

#include "probe/ProbeCommands.h"

namespace {

constexpr int kExitGood = 0, kExitStatus = 1, kExitUsage = 2, kExitFailure = 3;

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsinprobe;
  ProbeOptions options;
  try {
    options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "tamsin-probe: " << error.what() << "\n" << kUsage;
    return kExitUsage;
  }
  if (options.help) {
    std::cout << kUsage;
    return kExitGood;
  }
  try {
    return RunProbe(options, std::cout) ? kExitGood : kExitStatus;
  } catch (const ProbeError& error) {
    std::cout.flush();
    std::cerr << "tamsin-probe: " << error.what() << "\n";
    return kExitFailure;
  }
}
