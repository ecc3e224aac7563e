/*
 * Runs the storage server from the process's command line. ServerMain reads the arguments, picks
 * install, console or service mode from the first one, and maps any ServerFailure to an exit code.
 * RunServer builds the server and registers it in an atomic pointer, so a stop request from a
 * signal or another thread can reach it. It then applies the options in command-line order through
 * a name-to-handler table, runs the server and closes the devices.
 */
#include "tamsind/core/ServerMain.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/Process.h"
#include "platform/SystemError.h"
#include "tamsind/core/Console.h"
#include "tamsind/core/Failure.h"
#include "tamsind/core/StorageServer.h"

namespace tamsind {
namespace {

// The running server, for the stop request that arrives on another thread or in a
// signal handler. Set after construction, cleared before destruction.
std::atomic<StorageServer*> g_pServer{nullptr};

// The registration starts after make_unique returns. Because it is declared after server in
// RunServer, it is destroyed first, so the pointer is cleared before the server is freed.
class ServerRegistration {
 public:
  explicit ServerRegistration(StorageServer* server) { g_pServer.store(server); }
  ~ServerRegistration() { g_pServer.store(nullptr); }
  ServerRegistration(const ServerRegistration&) = delete;
  ServerRegistration& operator=(const ServerRegistration&) = delete;
};

void StopRunningServer() {
  // Does nothing when no server is registered, for example for a signal that arrives before
  // RunServer built one or after it ended.
  if (StorageServer* server = g_pServer.load()) server->Stop();
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts to unsigned char are needed because tolower on a negative char value is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Leading blanks, one sign, then digits up to the first other character.
long DecimalValue(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

void UsageUnless(bool ok) {
  if (!ok) Raise(kFailUsage);
}

struct ServerOption {
  const char* name;
  bool takesValue;
  void (*apply)(StorageServer& server, const std::string& value);
};

// Names match case-insensitively, and takesValue makes ApplyOptions take the next argument as the
// value. -silent, -messagefile and -service have no effect here. DecimalValue gives 0 for text
// with no leading digits.
const ServerOption kServerOptions[] = {
    {"-debug", false, [](StorageServer& s, const std::string&) { s.SetDebug(); }},
    {"-silent", false, [](StorageServer&, const std::string&) {}},
    {"-port", true, [](StorageServer& s, const std::string& v) { s.SetPort(static_cast<std::uint16_t>(DecimalValue(v))); }},
    {"-ip", true, [](StorageServer& s, const std::string& v) { s.SetLocalIp(v); }},
    {"-messagefile", true, [](StorageServer&, const std::string&) {}},
    {"-iso", true, [](StorageServer& s, const std::string& v) { s.CreateDevice(v, kKindIso); }},
    {"-floppy", true, [](StorageServer& s, const std::string& v) { s.CreateDevice(v, kKindFloppy); }},
    {"-hdd", true, [](StorageServer& s, const std::string& v) { s.CreateDevice(v, kKindHdd); }},
    {"-cdrom", true, [](StorageServer& s, const std::string& v) { s.CreateDevice(v, kKindCdrom); }},
    {"-dasd", true, [](StorageServer& s, const std::string& v) { s.CreateDevice(v, kKindDasd); }},
    {"-drive", true, [](StorageServer& s, const std::string& v) { UsageUnless(s.DriveLetters().Assign(v)); }},
    {"-service", false, [](StorageServer&, const std::string&) {}},
    {"-allow", true, [](StorageServer& s, const std::string& v) { UsageUnless(s.AllowedControllers().Add(v)); }},
    {"-timeout", true,
     [](StorageServer& s, const std::string& v) {
       const long seconds = DecimalValue(v);
       // Only 1 to 3600 seconds are accepted. Anything else, including text that parses to 0, is a
       // usage failure.
       UsageUnless(seconds > 0 && seconds <= 3600);
       s.SetIoTimeout(std::chrono::seconds(seconds));
     }},
};

const ServerOption* FindOption(const std::string& argument) {
  for (const ServerOption& option : kServerOptions) {
    if (EqualsIgnoringCase(argument, option.name)) return &option;
  }
  return nullptr;
}

void ApplyOptions(StorageServer& server, const std::vector<std::string>& arguments) {
  // Index 0 is the program name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const ServerOption* option = FindOption(arguments[i]);
    if (!option) Raise(kFailUsage);
    std::string value;
    if (option->takesValue) {
      // A value option given as the last argument has no value and is a usage failure.
      if (i + 1 >= arguments.size()) Raise(kFailUsage);
      value = arguments[++i];
    }
    option->apply(server, value);
  }
}

void PrintBanner() {
  ConsolePrint("Tamsin Storage Server %s\n", TAMSIND_VERSION);
  ConsolePrint("Copyright (c) 2026 the Tamsin developers. All rights reserved.\n");
  ConsolePrint("\n");
}

void InstallService() {
  // Installing a system service is not available on this platform yet.
  platform::SetLastSystemError(platform::kErrorCallNotImplemented);
  Raise(kFailOpenServiceManager);
}

void RunAsService(const std::vector<std::string>& arguments) {
  // Refuses to run as a service unless the environment shows that a service manager or supervisor
  // started the process.
  if (!platform::StartedByServiceManager()) Raise(kFailServiceDispatcher);
  // Signals are routed before the server exists; until RunServer registers it, they do nothing.
  platform::RouteStopRequests(StopRunningServer);
  RunServer(arguments);
}

}  // namespace

void RunServer(const std::vector<std::string>& arguments) {
  auto server = std::make_unique<StorageServer>();
  ServerRegistration registration(server.get());
  // The banner prints before the argument check, so even a bare invocation shows it.
  PrintBanner();
  if (arguments.size() < 2) Raise(kFailUsage);
  ApplyOptions(*server, arguments);
  server->ServerRun();
  // Reached only when ServerRun returns; a raise inside it unwinds past this line.
  server->CloseDevices();
}

int ServerMain() {
  g_pServer.store(nullptr);
  try {
    std::vector<std::string> arguments;
    if (!platform::ProcessArguments(arguments)) Raise(kFailCommandLine);
    const bool hasFirst = arguments.size() >= 2;
    if (hasFirst && EqualsIgnoringCase(arguments[1], "-installservice")) {
      InstallService();
    } else if (hasFirst && arguments[1] != "-service") {
      RunServer(arguments);
    } else {
      RunAsService(arguments);
    }
    return kExitOk;
  } catch (const ServerFailure& failure) {
    // A usage failure exits with kExitUsage and prints no code. Other failures print the failure
    // code and this thread's last system error, each as eight hex digits.
    if (failure.code() == kFailUsage) return kExitUsage;
    ConsolePrint("?E%8.8x/%8.8x\n", failure.code(), platform::LastSystemError());
    return kExitFailure;
  }
}

}  // namespace tamsind
