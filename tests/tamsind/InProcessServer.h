// A StorageServer run on a thread of the test, so that the test can hand it drive
// doubles; controller connections reach it over 127.0.0.1. Stopped and joined with
// the object; a failure that ends its run is kept for the test to read.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ServerProcess.h"
#include "probe/ProbeClient.h"
#include "tamsind/core/Failure.h"
#include "tamsind/core/StorageServer.h"

namespace tamsintest {

class InProcessServer {
 public:
  explicit InProcessServer(platform::DriveOpener& opener) : port_(FreePort()) {
    server_->SetDriveOpener(opener);
    server_->SetPort(port_);
    server_->SetLocalIp("127.0.0.1");
  }
  ~InProcessServer() { StopAndJoin(); }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  // Before Start: devices and options; after StopAndJoin: the teardown steps.
  tamsind::StorageServer& server() { return *server_; }

  void Start() {
    thread_ = std::thread([this] {
      try {
        server_->ServerRun();
      } catch (const tamsind::ServerFailure& failure) {
        failure_ = failure.code();
      }
      ended_ = true;
    });
  }

  // A connection that has sent an empty CONNECT header; waits for the listener.
  std::unique_ptr<tamsinprobe::ProbeClient> Connect() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      try {
        auto client = std::make_unique<tamsinprobe::ProbeClient>("127.0.0.1", port_);
        client->SendConnect({});
        return client;
      } catch (const tamsinprobe::ProbeError&) {
        if (std::chrono::steady_clock::now() > deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  // True once the run has ended by itself (a failure reached the top).
  bool Ended() const { return ended_; }
  std::uint32_t Failure() const { return failure_; }

  void StopAndJoin() {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::uint16_t port_;
  std::unique_ptr<tamsind::StorageServer> server_ = std::make_unique<tamsind::StorageServer>();
  std::thread thread_;
  std::atomic<bool> ended_{false};
  std::atomic<std::uint32_t> failure_{0};
};

}  // namespace tamsintest
