#include "tamsind/devices/ScsiAnswer.h"

#include <cstring>

namespace tamsind {

void LayOutSense(std::uint8_t* out, std::uint8_t responseCode, SenseCondition condition, std::uint32_t length) {
  std::memset(out, 0, length);
  out[0] = responseCode;
  out[2] = condition.key;
  out[7] = static_cast<std::uint8_t>(length - 8);
  out[12] = condition.asc;
  out[13] = condition.ascq;
}

void SetStatus(ScsiRequest& req, std::uint8_t status) {
  if (req.cbStatus != 0 && req.pStatus) *req.pStatus = status;
}

void SetSense(ScsiRequest& req, std::uint8_t responseCode, SenseCondition condition, std::uint32_t length) {
  if (req.cbSenseAlloc < length || !req.pSense) return;
  LayOutSense(req.pSense, responseCode, condition, length);
  req.cbSenseUsed = length;
}

bool CompleteCheckCondition(ScsiRequest& req, std::uint8_t responseCode, SenseCondition condition) {
  req.cbDataInUsed = 0;
  req.cbSenseUsed = 0;
  SetStatus(req, kStatusCheckCondition);
  SetSense(req, responseCode, condition);
  return true;
}

std::uint8_t OpcodeOf(const ScsiRequest& req) {
  return req.pCdb && req.cbCdb >= 1 ? req.pCdb[0] : std::uint8_t{kOpNone};
}

}  // namespace tamsind
