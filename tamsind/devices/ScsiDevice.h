// The SCSI side shared by every device: the opcode dispatch, the handlers that a
// class may override, and the completions they share.
//
// A handler that is not overridden goes to DefaultHandler, which passes the command
// through to a real drive where the class can, and otherwise leaves it unanswered.
// Server thread only: the pass-through transfer area is one for all devices.
#pragma once

#include <memory>
#include <string>

#include "platform/Drive.h"
#include "tamsind/devices/ScsiAnswer.h"
#include "tamsind/devices/StorageDevice.h"

namespace tamsind {

class ScsiDevice : public StorageDevice {
 public:
  bool Execute(ScsiRequest& req) final;

  bool LastCommandHadNoHandler() const final { return bNoHandler; }

 protected:
  virtual bool CanPassThrough() const = 0;
  // The open drive, or null for classes without one (the invalid handle).
  virtual platform::Drive* DeviceDrive() { return nullptr; }
  // Byte 0 of the class's fixed-format sense data.
  virtual std::uint8_t SenseResponseCode() const { return kSenseCurrentInfoValid; }

  virtual bool TestUnitReady(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool Inquiry(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool GetConfiguration(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool ReadCapacity(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool ReadToc(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool Read10(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool Write10(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool ModeSense6(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool GetEventStatusNotification(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool ReadFormatCapacities(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool RequestSense(ScsiRequest& req) { return DefaultHandler(req); }
  virtual bool PreventAllowMediumRemoval(ScsiRequest& req) { return DefaultHandler(req); }

  // Forwards the command to DeviceDrive() through the shared transfer area and
  // returns the drive's data, sense and status. False, with nothing written, when
  // there is no drive or the command cannot be delivered.
  virtual bool PassThrough(ScsiRequest& req);

  bool DefaultHandler(ScsiRequest& req);
  // GOOD, no data, no sense.
  bool CompleteGood(ScsiRequest& req);
  // Status 05h, no data, no sense.
  bool CompleteNoData(ScsiRequest& req);
  // CHECK CONDITION, no data, sense in the class's form.
  bool CheckCondition(ScsiRequest& req, SenseCondition condition);
  // WRITE(10) whose block size is the data out divided by the transfer length.
  bool WriteWithInferredBlockSize(ScsiRequest& req);

  // Opens the drive at `path`; raises 0xE0000002 when it cannot.
  static std::unique_ptr<platform::Drive> OpenDriveOrRaise(platform::DriveOpener& opener, const std::string& path);

 private:
  bool bNoHandler = false;
};

}  // namespace tamsind
