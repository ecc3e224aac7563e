#include "tamsind/devices/ScsiDevice.h"

namespace tamsind {

bool ScsiDevice::Execute(ScsiRequest& req) {
  bNoHandler = false;
  switch (OpcodeOf(req)) {
    case kOpTestUnitReady: return TestUnitReady(req);
    case kOpRequestSense: return RequestSense(req);
    case kOpInquiry: return Inquiry(req);
    case kOpModeSense6: return ModeSense6(req);
    case kOpPreventAllowMediumRemoval: return PreventAllowMediumRemoval(req);
    case kOpReadFormatCapacities: return ReadFormatCapacities(req);
    case kOpReadCapacity10: return ReadCapacity(req);
    case kOpRead10: return Read10(req);
    case kOpWrite10: return Write10(req);
    case kOpReadToc: return ReadToc(req);
    case kOpGetConfiguration: return GetConfiguration(req);
    case kOpGetEventStatusNotification: return GetEventStatusNotification(req);
    default: return DefaultHandler(req);
  }
}

bool ScsiDevice::PassThrough(ScsiRequest&) { return false; }

bool ScsiDevice::DefaultHandler(ScsiRequest& req) {
  if (CanPassThrough()) return PassThrough(req);
  bNoHandler = true;
  return false;
}

bool ScsiDevice::CompleteGood(ScsiRequest& req) {
  req.cbDataInUsed = 0;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusGood);
  return true;
}

bool ScsiDevice::CompleteNoData(ScsiRequest& req) {
  req.cbDataInUsed = 0;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusNoData);
  return true;
}

}  // namespace tamsind
