// The entry of tamsind: picks the mode from the first argument, runs the server
// with its options, and turns every failure that reaches the top into a console
// line and an exit code.
#pragma once

#include <string>
#include <vector>

namespace tamsind {

// Exit codes of the process.
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The whole program: reads the process's own command line and returns its exit code.
int ServerMain();

// The server run shared by console and service mode; raises on failure.
void RunServer(const std::vector<std::string>& arguments);

}  // namespace tamsind
