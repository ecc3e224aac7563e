// The drive of a removable medium (a diskette or a disc) and what the server knows
// of its medium: whether one is present and whether it appeared or disappeared since
// the change was last reported. Polling asks the drive and reopens it after a media
// change.
//
// Owned by the device that serves the drive (FloppyDevice, PassThroughDevice); server
// thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/Drive.h"

namespace tamsind {

class RemovableMedium {
 public:
  // Opens the drive at `path`; raises 0xE0000002 when it cannot. The first report
  // of a medium after opening counts as a change.
  RemovableMedium(platform::DriveOpener& opener, std::string path);
  RemovableMedium(const RemovableMedium&) = delete;
  RemovableMedium& operator=(const RemovableMedium&) = delete;

  // Asks the drive for its medium and updates the state; raises 0xE0000002 when the
  // drive reports a media change and cannot be opened again.
  void PollMedium();

  bool MediumPresent() const { return bMediumPresent; }
  bool MediumChanged() const { return bMediumChanged; }
  // The same after asking the drive first.
  bool PolledMediumPresent() {
    PollMedium();
    return bMediumPresent;
  }
  bool PolledMediumChanged() {
    PollMedium();
    return bMediumChanged;
  }
  // Called by the handler that has reported the change to the host.
  void ClearMediumChanged() { bMediumChanged = false; }

  // The open drive; null after a failed reopen or Close().
  platform::Drive* Drive() { return hDevice.get(); }
  // Closes the drive; false when the system reports the close as failed.
  bool Close();

 private:
  void Reopen();

  platform::DriveOpener& opener;
  const std::string pszPath;
  std::unique_ptr<platform::Drive> hDevice;
  bool bMediumChanged = true;
  bool bMediumPresent = false;
};

}  // namespace tamsind
