// The server's failure codes and the one exception that carries them.
//
// Every failure in the server is raised as a ServerFailure with a code 0xE00000nn
// and unwinds to the nearest of three handlers (top level, per client, listener
// set-up); nothing reports a failure as a return value.
#pragma once

#include <cstdint>

namespace tamsind {

enum FailureCode : std::uint32_t {
  kFailUsage = 0xE0000001,
  kFailOpenDevice = 0xE0000002,
  kFailCloseDevice = 0xE0000003,
  kFailTooManyDevices = 0xE0000004,
  kFailSocketLibrary = 0xE0000005,
  kFailCreateListener = 0xE0000006,
  kFailBind = 0xE0000007,
  kFailListen = 0xE0000008,
  kFailSelect = 0xE000000A,
  kFailHostLookup = 0xE000000B,
  kFailAccept = 0xE000000C,
  kFailTooManyClients = 0xE000000D,
  kFailNoClientSlot = 0xE000000E,
  kFailPeerAddress = 0xE000000F,
  kFailReceive = 0xE0000010,
  kFailSend = 0xE0000011,
  kFailBadStage = 0xE0000012,
  kFailRequestTooLarge = 0xE0000013,
  kFailCommandLine = 0xE0000016,
  kFailOpenServiceManager = 0xE0000018,
  kFailCreateService = 0xE0000019,
  kFailServiceDispatcher = 0xE000001A,
  kFailRegisterHandler = 0xE000001B,
  kFailReportStatus = 0xE000001C,
};

class ServerFailure {
 public:
  explicit ServerFailure(std::uint32_t code) : code_(code) {}
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

[[noreturn]] inline void Raise(std::uint32_t code) { throw ServerFailure(code); }

}  // namespace tamsind
