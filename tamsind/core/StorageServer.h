// The one object of a running server: device table, client table, listener, stop
// flag and the buffers in which one command at a time is received, executed and
// answered.
//
// Everything runs on the thread that calls ServerRun, except Stop(), which any
// thread (or a signal handler) may call. The object is large (its data buffer alone
// is 192 KiB), so it lives on the heap.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Drive.h"
#include "platform/TcpSocket.h"
#include "tamsind/core/ControllerAllowList.h"
#include "tamsind/core/WireRecords.h"
#include "tamsind/devices/DriveLetterMap.h"
#include "tamsind/devices/StorageDevice.h"

namespace tamsind {

class StorageServer {
 public:
  static constexpr std::size_t kMaxDevices = 8;
  static constexpr int kMaxClients = 16;
  static constexpr std::uint32_t kPayloadSize = 4096;
  static constexpr std::uint16_t kDefaultPort = 5901;
  static constexpr std::chrono::seconds kDefaultIoTimeout{30};

  StorageServer() = default;
  ~StorageServer();
  StorageServer(const StorageServer&) = delete;
  StorageServer& operator=(const StorageServer&) = delete;

  // Option setters.
  void SetDebug() { bDebug = true; }
  void SetPort(std::uint16_t port) { wPort = port; }
  void SetLocalIp(const std::string& ip) { pwszLocalIp = ip; }
  void SetIoTimeout(std::chrono::milliseconds timeout) { ioTimeout = timeout; }
  ControllerAllowList& AllowedControllers() { return allowedControllers; }
  DriveLetterMap& DriveLetters() { return driveLetters; }
  // Drives are opened through `opener` instead of the system's (tests hand in
  // doubles); `opener` must outlive the server.
  void SetDriveOpener(platform::DriveOpener& opener) { driveOpener = &opener; }

  // Opens a device and appends it to the device table; raises 0xE0000004 when the
  // table is full and 0xE0000002 when the medium cannot be opened.
  void CreateDevice(const std::string& path, DeviceKind kind);

  // Closes every device's medium after the run, where a failed close can still be
  // reported: raises 0xE0000003 when a floppy drive fails to close.
  void CloseDevices();

  // Asks the loop to end; safe from any thread and from a signal handler.
  void Stop() { bStop.store(true); }

  // Sets up the listener and serves until Stop(); returns normally also when the
  // listener cannot be bound.
  void ServerRun();

 private:
  struct DeviceSlot {
    bool bInUse = false;
    std::unique_ptr<StorageDevice> pDevice;
  };
  struct ClientSlot {
    bool bInUse = false;
    platform::TcpSocket hSocket;
  };

  // Listener and loop.
  std::string LocalAddressText();
  bool SetUpListener(const std::string& addressText);
  void RunPass();
  void PollRemovableMedia();
  int AllocClientSlot();
  void AcceptClient();
  void AdmitClient(int k);
  void ServeClient(int k);
  void EndClient(std::uint32_t code, int k);

  // Session.
  void ReadConnectHeader(int k);
  std::string ConnectDevicePath(std::uint8_t length, const std::u16string& path) const;
  void ServeRequest(int k);
  void ReceiveExact(void* buffer, std::size_t size);
  bool TakeCommand();
  bool TakeDataOut(std::uint32_t& fill);
  void ExecuteCommand();
  void AnswerUnanswered(ScsiRequest& req, const StorageDevice& device);
  void QueueReply(std::uint8_t stage, const std::uint8_t* payload, std::uint32_t size, bool last);
  void SendDataIn(const std::uint8_t* source);
  void SendSense();
  void SendStatus();

  static constexpr std::size_t kMaxReplyMessages = kDataBufferSize / kPayloadSize + 2;

  std::array<DeviceSlot, kMaxDevices> aDevices;
  std::uint32_t cDevices = 0;
  std::array<ClientSlot, kMaxClients> aClients;
  int cClients = 0;
  bool bDebug = false;
  StorageCacheHeader RequestHeader;
  std::uint8_t bStatus = 0;
  std::uint8_t bCdbLength = 0;
  std::uint8_t bSenseLength = 0;
  std::uint8_t bDirection = kDirectionUnspecified;
  std::uint32_t cbTransfer = 0;
  std::uint32_t cCommandTimeout = 0;
  std::array<std::uint8_t, kMaxCdbLength> abCdb{};
  std::array<std::uint8_t, kSenseBufferSize> abSense{};
  alignas(kDataBufferAlignment) std::uint8_t abData[kDataBufferSize] = {};
  std::uint8_t abPayload[kPayloadSize] = {};
  std::uint32_t cbCmdDataIn = 0;
  std::uint32_t cbCmdDataOut = 0;
  std::uint32_t dwNextSequence = 0;
  platform::TcpSocket* hCurrentSocket = nullptr;
  std::atomic<bool> bStop{false};
  std::optional<std::string> pwszLocalIp;
  std::uint16_t wPort = kDefaultPort;
  platform::TcpSocket hListen;
  InquiryVendor abInquiryVendor{};

  // Bounds every wait of one exchange, so a stalled peer cannot hold the others.
  std::chrono::milliseconds ioTimeout = kDefaultIoTimeout;
  platform::Deadline exchangeDeadline;
  ControllerAllowList allowedControllers;
  DriveLetterMap driveLetters;
  platform::DriveOpener* driveOpener = &platform::SystemDrives();

  // The reply of one command goes out in one gathered send.
  std::uint8_t abReplyHeaders[kMaxReplyMessages][kStorageCacheHeaderSize] = {};
  std::array<platform::IoSlice, 2 * kMaxReplyMessages> aReplySlices{};
  std::size_t cReplyMessages = 0;
};

}  // namespace tamsind
