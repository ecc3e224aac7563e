/*
 * Starts the server binary with fork and execve, sending both its standard output and standard
 * error into one pipe. A string collects that output, read in chunks by polling the pipe's read
 * end. Running reaps the child with a non-blocking waitpid, records its exit code and clears pid_,
 * and WaitForExit, Stop and the destructor all rely on that. The read end is closed at end of file
 * or on a read error; after that, waits for text give up at once. FreePort and RunToEnd build on
 * the same pieces for port choice and one-shot runs.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tamsintest {
namespace {

// Keeps every inherited entry except the two prefixes and appends the extra entries after them.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // A test runner started by systemd must not make the child look like a service.
    if (entry.rfind("INVOCATION_ID=", 0) == 0 || entry.rfind("TAMSIND_SUPERVISED=", 0) == 0) continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers point into `strings`, so it must outlive the result and must not grow. The null at
// the end terminates the list that execve expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extraEnvironment,
                             const std::vector<std::string>& launcher) {
  std::vector<std::string> argv = launcher;
  argv.push_back(TAMSIND_PATH);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = ChildEnvironment(extraEnvironment);
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the new program. The dup2 copies onto 1 and 2 do not
  // carry the flag, so only those two survive exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  // In the child, a failed execve exits with 127. execve does not search PATH, so a[0] (the
  // launcher or TAMSIND_PATH) must be a full path.
  if (pid_ == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    auto a = Pointers(argv);
    auto e = Pointers(env);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  outFd_ = pipeFds[0];
}

ServerProcess::~ServerProcess() {
  if (Running()) Stop(SIGKILL);
  if (outFd_ >= 0) ::close(outFd_);
}

void ServerProcess::Drain(int timeoutMs) {
  if (outFd_ < 0) return;
  pollfd p{outFd_, POLLIN, 0};
  // A timeout or poll error leaves everything unchanged. Each call reads at most one 64 KiB chunk.
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buffer[65536];
  ssize_t n = ::read(outFd_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
  } else {
    ::close(outFd_);
    outFd_ = -1;
  }
}

bool ServerProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    // Checks the deadline only between Drain calls, so a wait can run up to about 50 ms past the
    // timeout.
    if (outFd_ < 0 || std::chrono::steady_clock::now() >= end) return false;
    Drain(50);
  }
  return true;
}

const std::string& ServerProcess::Output() {
  Drain(0);
  return output_;
}

bool ServerProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // A death by signal is reported as 128 plus the signal, so SIGKILL (9) gives 137. Any other
  // waitpid result still clears pid_ but leaves exitCode_ at its previous value.
  if (r == pid_) exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return false;
}

int ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    Drain(20);
  }
  while (outFd_ >= 0) Drain(1000);
  return exitCode_;
}

int ServerProcess::Stop(int signal) {
  // If the process has already ended, no signal is sent and the stored exit code is returned.
  if (Running()) ::kill(pid_, signal);
  return WaitForExit();
}

// Ports below the ephemeral range, so that no client socket of a test running in
// parallel takes the port between this check and the server's bind; each test
// process walks its own sequence.
std::uint16_t FreePort() {
  // The sequence starts from the process id. For example, pid 1000 gives next = 97000 and port
  // 20000 + 97000 % 12000 = 21000. Ports stay within 20000 to 31999.
  static unsigned next = static_cast<unsigned>(::getpid()) * 97;
  for (;;) {
    const auto port = static_cast<std::uint16_t>(20000 + next++ % 12000);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    // Binding to INADDR_ANY tests the port on every interface. The socket is closed at once, so
    // the port is only known to have been free.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
}

RunResult RunToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                   const std::vector<std::string>& launcher) {
  ServerProcess process(arguments, extraEnvironment, launcher);
  // On timeout WaitForExit returns -1, and the destructor then kills the process. The output is
  // copied into the result before that.
  int code = process.WaitForExit();
  return {code, process.Output()};
}

std::string Banner() {
  return std::string("Tamsin Storage Server ") + TAMSIND_VERSION +
         "\nCopyright (c) 2026 the Tamsin developers. All rights reserved.\n\n";
}

}  // namespace tamsintest
