/*
 * Runs the server: it creates the listener, binds it to wPort on any local address and then
 * repeats RunPass until Stop sets bStop. Each pass polls floppy media and waits up to one second
 * for the listener and every in-use client socket. It accepts at most one new connection and
 * serves one request on each readable client. A ServerFailure raised while admitting or serving a
 * client ends only that client through EndClient. Failures in creating the listener, finding the
 * local address or waiting leave ServerRun.
 */
#include "tamsind/core/StorageServer.h"

#include "platform/SystemError.h"
#include "tamsind/core/Console.h"
#include "tamsind/core/Failure.h"
#include "tamsind/core/Trace.h"
#include "tamsind/devices/DeviceFactory.h"

namespace tamsind {
namespace {

constexpr int kListenBacklog = 16;
constexpr std::chrono::seconds kSelectTimeout{1};
constexpr std::size_t kMaxLocalIpLength = 31;

void PrintClientFailure(std::uint32_t code, int k) { ConsolePrint("\nE%8.8x-%d.\n", code, k); }

}  // namespace

// Devices are released before the listener is shut down; the Valid check skips a listener that
// ServerRun never created.
StorageServer::~StorageServer() {
  for (DeviceSlot& slot : aDevices) {
    slot.pDevice.reset();
    slot.bInUse = false;
  }
  if (hListen.Valid()) {
    hListen.ShutdownBoth();
    hListen.Close();
  }
}

// Slots fill in order at index cDevices. If OpenDevice raises, nothing is stored, so the slot
// stays free and cDevices is unchanged.
void StorageServer::CreateDevice(const std::string& path, DeviceKind kind) {
  if (cDevices >= kMaxDevices) Raise(kFailTooManyDevices);
  aDevices[cDevices].pDevice = OpenDevice(path, kind, abInquiryVendor, DriveAccess{driveLetters, *driveOpener});
  aDevices[cDevices].bInUse = true;
  ++cDevices;
}

void StorageServer::CloseDevices() {
  for (DeviceSlot& slot : aDevices) {
    if (slot.bInUse) slot.pDevice->Close();
  }
}

// Starts from the host's first IPv4 address. A SetLocalIp text replaces it only when it has at
// most 31 characters and parses as IPv4. A parsed address with no reverse entry raises; a longer
// or unparsable text keeps the host address.
std::string StorageServer::LocalAddressText() {
  std::uint32_t address = 0;
  if (!platform::LocalHostFirstIPv4(address)) Raise(kFailHostLookup);
  std::uint32_t chosen = 0;
  if (pwszLocalIp && pwszLocalIp->size() <= kMaxLocalIpLength && platform::ParseIPv4(*pwszLocalIp, chosen)) {
    if (!platform::HasReverseEntry(chosen)) Raise(kFailHostLookup);
    address = chosen;
  }
  return platform::FormatIPv4(address);
}

// A failure to bind or listen is caught here, printed with the "EX" prefix, and turned into false,
// so ServerRun returns normally.
bool StorageServer::SetUpListener(const std::string& addressText) {
  try {
    if (!hListen.SetReuseAddress() || !hListen.BindAny(wPort)) Raise(kFailBind);
    if (!hListen.Listen(kListenBacklog)) Raise(kFailListen);
    return true;
  } catch (const ServerFailure&) {
    ConsolePrint("EX%s: %d---\n", addressText.c_str(), wPort);
    return false;
  }
}

void StorageServer::ServerRun() {
  hListen = platform::TcpSocket::CreateIPv4();
  if (!hListen.Valid()) Raise(kFailCreateListener);
  const std::string addressText = LocalAddressText();
  if (!SetUpListener(addressText)) return;
  ConsolePrint("%s: %d---\n", addressText.c_str(), wPort);
  do {
    RunPass();
  } while (!bStop.load());
}

// Slot 0 of the read set is the listener, and free client slots are nullptr so the wait skips
// them.
void StorageServer::RunPass() {
  std::array<const platform::TcpSocket*, 1 + kMaxClients> readSet{};
  std::array<bool, 1 + kMaxClients> readable{};
  readSet[0] = &hListen;
  for (int k = 0; k < kMaxClients; ++k) readSet[1 + k] = aClients[k].bInUse ? &aClients[k].hSocket : nullptr;
  if (bStop.load()) return;
  PollRemovableMedia();

  // A timeout or interruption returns to ServerRun, which rechecks bStop, so Stop takes effect
  // within about one kSelectTimeout.
  switch (platform::ReadinessWaiter::Wait(readSet, kSelectTimeout, readable)) {
    case platform::ReadinessWaiter::Result::kFailed: Raise(kFailSelect);
    case platform::ReadinessWaiter::Result::kInterrupted: return;
    case platform::ReadinessWaiter::Result::kTimeout:
      if (bDebug) trace::Idle();
      return;
    case platform::ReadinessWaiter::Result::kReady: break;
  }
  if (readable[0]) AcceptClient();
  // A client accepted in this pass was not in the read set, so it waits for the next.
  for (int k = 0; k < kMaxClients; ++k) {
    if (readSet[1 + k] && readable[1 + k] && aClients[k].bInUse) ServeClient(k);
  }
}

void StorageServer::PollRemovableMedia() {
  for (DeviceSlot& slot : aDevices) {
    if (slot.bInUse && slot.pDevice->GetDeviceType() == kDeviceTypeFloppy) slot.pDevice->PollMedium();
  }
}

// The count is checked first; otherwise the lowest free index is returned.
int StorageServer::AllocClientSlot() {
  if (cClients >= kMaxClients) Raise(kFailTooManyClients);
  for (int k = 0; k < kMaxClients; ++k) {
    if (!aClients[k].bInUse) return k;
  }
  Raise(kFailNoClientSlot);
}

// A failure while a connection is being accepted ends only that connection: a port
// scanner or a stalled peer must not end the server.
void StorageServer::AcceptClient() {
  // An accept failure is printed with index -1, and a full client table with kMaxClients, since no
  // slot index exists.
  platform::TcpSocket socket = hListen.Accept();
  if (!socket.Valid()) return PrintClientFailure(kFailAccept, -1);
  int k;
  try {
    k = AllocClientSlot();
  } catch (const ServerFailure& failure) {
    return PrintClientFailure(failure.code(), kMaxClients);
  }
  socket.SetNoDelay();
  aClients[k].hSocket = std::move(socket);
  aClients[k].bInUse = true;
  ++cClients;
  try {
    AdmitClient(k);
  } catch (const ServerFailure& failure) {
    EndClient(failure.code(), k);
  }
}

// A refused peer's slot is reset without a printed failure. An allowed peer must send its CONNECT
// header before ioTimeout runs out.
void StorageServer::AdmitClient(int k) {
  std::uint32_t peer = 0;
  if (!aClients[k].hSocket.PeerIPv4(peer)) Raise(kFailPeerAddress);
  if (!allowedControllers.Allows(peer)) {
    if (bDebug) trace::PeerRefused(peer);
    aClients[k] = ClientSlot{};
    --cClients;
    return;
  }
  ReadConnectHeader(k);
}

void StorageServer::ServeClient(int k) {
  try {
    ServeRequest(k);
  } catch (const ServerFailure& failure) {
    EndClient(failure.code(), k);
  }
}

// The code and slot index are printed first; assigning a fresh ClientSlot then replaces the slot's
// socket and clears bInUse.
void StorageServer::EndClient(std::uint32_t code, int k) {
  PrintClientFailure(code, k);
  aClients[k] = ClientSlot{};
  --cClients;
}

}  // namespace tamsind
