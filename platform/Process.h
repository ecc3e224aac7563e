// Services of the running process: its own command line, whether a service manager
// started it, and routing of stop requests.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The process's own command line split into arguments (argument 0 is the program).
// False when the command line cannot be read.
bool ProcessArguments(std::vector<std::string>& arguments);

// True when a service manager (or the configuration tool's supervisor) started the
// process; otherwise the last system error becomes 1063.
bool StartedByServiceManager();

// Calls `onStop` from the signal context when the process is asked to stop
// (SIGTERM, SIGINT). `onStop` must only store to a lock-free atomic.
void RouteStopRequests(void (*onStop)());

}  // namespace platform
