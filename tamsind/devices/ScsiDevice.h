// The SCSI side shared by every device: the opcode dispatch, the handlers that a
// class may override, and the completions they share.
//
// A handler that is not overridden goes to DefaultHandler, which passes the command
// through to a real drive where the class can, and otherwise leaves it unanswered.
#pragma once

#include "tamsind/devices/ScsiAnswer.h"
#include "tamsind/devices/StorageDevice.h"

namespace tamsind {

class ScsiDevice : public StorageDevice {
 public:
  bool Execute(ScsiRequest& req) final;

  bool LastCommandHadNoHandler() const final { return bNoHandler; }

 protected:
  virtual bool CanPassThrough() const = 0;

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

  // Forwards the command to the real drive; only classes that can pass through
  // reach it.
  virtual bool PassThrough(ScsiRequest& req);

  bool DefaultHandler(ScsiRequest& req);
  // GOOD, no data, no sense.
  bool CompleteGood(ScsiRequest& req);
  // Status 05h, no data, no sense.
  bool CompleteNoData(ScsiRequest& req);

  bool bMediumChanged = false;

 private:
  bool bNoHandler = false;
};

}  // namespace tamsind
