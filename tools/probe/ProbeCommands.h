// Runs the commands of a tamsin-probe command line on one connection and prints
// what came back.
#pragma once

#include <ostream>

#include "probe/ProbeOptions.h"

namespace tamsinprobe {

// Connects, sends the CONNECT header and runs every command, even after one that
// failed. True when every command ended with GOOD status. Throws ProbeError when
// the connection, the protocol or a local file fails.
bool RunProbe(const ProbeOptions& options, std::ostream& out);

}  // namespace tamsinprobe
