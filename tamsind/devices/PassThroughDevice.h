// A CD-ROM drive or hard disk of the workstation whose SCSI commands are handed to
// the drive itself; the controller gets the drive's own data, sense and status. Only
// READ(10) and WRITE(10) are carried out here, as plain reads and writes of the
// drive. Tracks the medium so that the first command after a medium arrives tells
// the host (NOT READY sense with GOOD status, once).
//
// Owned by the server's device table; server thread only.
#pragma once

#include <string>

#include "tamsind/devices/RemovableMedium.h"
#include "tamsind/devices/ScsiDevice.h"

namespace tamsind {

class PassThroughDevice final : public ScsiDevice {
 public:
  // Opens the drive at `path` through `opener`; raises 0xE0000002 when it cannot.
  PassThroughDevice(platform::DriveOpener& opener, const std::string& path);

  bool IsReadable() const override { return true; }
  std::uint32_t GetDeviceType() const override { return kDeviceTypeCdrom; }
  std::uint32_t GetBlockCount() const override { return 100; }
  std::uint32_t GetBlockSize() const override { return 2048; }
  bool IsMediumPresent() override { return medium.PolledMediumPresent(); }
  bool IsMediumChanged() override { return medium.PolledMediumChanged(); }
  bool IsRemovable() const override { return true; }
  bool IsWritable() const override { return false; }
  bool IsEmulated() const override { return false; }
  bool ReadBlocks(std::uint32_t, std::uint32_t, std::uint8_t*) override { return false; }
  bool WriteBlocks(std::uint32_t, std::uint32_t, const std::uint8_t*) override { return false; }
  void PollMedium() override { medium.PollMedium(); }

 protected:
  bool CanPassThrough() const override { return true; }
  platform::Drive* DeviceDrive() override { return medium.Drive(); }
  bool Read10(ScsiRequest& req) override;
  bool Write10(ScsiRequest& req) override { return WriteWithInferredBlockSize(req); }
  bool PassThrough(ScsiRequest& req) override;

 private:
  // True when this command should carry the news of a newly arrived medium.
  bool ShouldReportArrival(const ScsiRequest& req);

  RemovableMedium medium;
};

}  // namespace tamsind
