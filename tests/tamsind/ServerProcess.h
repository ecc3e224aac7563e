// Runs the real tamsind program as a child process for a test: its standard output
// is collected through a pipe, and the test can wait for text, stop it and read its
// exit code. The server binary's path comes from the build (TAMSIND_PATH).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tamsintest {

class ServerProcess {
 public:
  // Starts tamsind with `arguments` (argument 0 is added). The environment has no
  // service-manager marker unless `extraEnvironment` adds one ("NAME=value").
  // A non-empty `launcher` (a program path and its arguments) runs tamsind.
  explicit ServerProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment = {},
                         const std::vector<std::string>& launcher = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits until the output contains `text`; false on timeout or when the process
  // ended without writing it.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything written so far.
  const std::string& Output();
  // Waits for the process to end by itself; returns its exit code (-1 on timeout).
  int WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a signal (SIGTERM by default) and waits for the exit code.
  int Stop(int signal = 15);
  bool Running();

 private:
  void Drain(int timeoutMs);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int exitCode_ = -1;
  std::string output_;
};

// A TCP port that was free on every interface a moment ago.
std::uint16_t FreePort();

// Runs tamsind to its end and returns {exit code, output}.
struct RunResult {
  int exitCode;
  std::string output;
};
RunResult RunToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {},
                   const std::vector<std::string>& launcher = {});

// The start-up lines every console run prints first.
std::string Banner();

}  // namespace tamsintest
