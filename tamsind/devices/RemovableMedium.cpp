#include "tamsind/devices/RemovableMedium.h"

#include <utility>

#include "tamsind/core/Failure.h"

namespace tamsind {

RemovableMedium::RemovableMedium(platform::DriveOpener& opener, std::string path)
    : opener(opener), pszPath(std::move(path)) {
  Reopen();
}

void RemovableMedium::PollMedium() {
  const platform::MediumCheck check = hDevice ? hDevice->CheckMedium() : platform::MediumCheck::kFailed;
  const bool present = check != platform::MediumCheck::kFailed;
  // An appearance or a disappearance is a change; a medium swapped between two
  // checks that both found one is not.
  if (present != bMediumPresent) bMediumChanged = true;
  bMediumPresent = present;
  if (check == platform::MediumCheck::kChanged) Reopen();
}

bool RemovableMedium::Close() {
  const bool closed = !hDevice || hDevice->Close();
  hDevice.reset();
  return closed;
}

void RemovableMedium::Reopen() {
  hDevice.reset();
  hDevice = opener.Open(pszPath);
  if (!hDevice) Raise(kFailOpenDevice);
}

}  // namespace tamsind
