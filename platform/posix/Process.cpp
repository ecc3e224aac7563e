/*
 * Gives the server its own command line, tells whether a service manager started it, and routes
 * termination signals to a stop callback held in a file-level pointer.
 */
#include "platform/Process.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/SystemError.h"

namespace platform {
namespace {

// Set in the environment of a server that the configuration tool's own supervisor
// starts where no systemd runs.
constexpr const char* kSupervisorMarker = "TAMSIND_SUPERVISED";

void (*gOnStop)() = nullptr;

extern "C" void HandleStopSignal(int) {
  if (gOnStop) gOnStop();
}

}  // namespace

// Reads the NUL-separated /proc file: "a\0b\0" yields "a" and "b", because the final NUL moves
// start to the end and stops the loop.
bool ProcessArguments(std::vector<std::string>& arguments) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) {
    SetLastSystemError(kErrorFileNotFound);
    return false;
  }
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  arguments.clear();
  std::string::size_type start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return !arguments.empty();
}

bool StartedByServiceManager() {
  // systemd sets INVOCATION_ID in the environment of the processes it starts for a unit.
  if (std::getenv("INVOCATION_ID") || std::getenv(kSupervisorMarker)) return true;
  SetLastSystemError(kErrorFailedServiceControllerConnect);
  return false;
}

void RouteStopRequests(void (*onStop)()) {
  gOnStop = onStop;
  struct sigaction sa {};
  // No SA_RESTART flag is set, so blocking calls in progress return EINTR when one of these
  // signals arrives.
  sa.sa_handler = HandleStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace platform
