// RemovableMedium's polling: every row of the state table, and opening and
// reopening the drive.
#include <gtest/gtest.h>

#include "ScriptedDrive.h"
#include "platform/SystemError.h"
#include "tamsind/core/Failure.h"
#include "tamsind/devices/RemovableMedium.h"

namespace tamsintest {
namespace {

using platform::MediumCheck;
using tamsind::RemovableMedium;

// Constructing a RemovableMedium opens the given path once through the drive, which acts as its
// own opener here. Until the first poll the medium counts as absent and changed, and a drive
// handle is already held.
TEST(RemovableMediumTest, OpensTheDriveAndStartsAbsentAndChanged) {
  ScriptedDrive drive;
  RemovableMedium medium(drive, "/dev/sr1");
  EXPECT_EQ(drive.OpenedPaths(), std::vector<std::string>{"/dev/sr1"});
  EXPECT_FALSE(medium.MediumPresent());
  EXPECT_TRUE(medium.MediumChanged());
  EXPECT_NE(medium.Drive(), nullptr);
}

// Runs each row on a fresh drive and medium, so the open counts of one row never carry into the
// next.
TEST(RemovableMediumTest, FollowsTheStateTable) {
  // One row: presence before the poll, the outcome the drive reports, and the expected presence,
  // change flag and reopen. For example, row three starts absent and gets kChanged, so it ends
  // present and changed with a second entry in OpenedPaths.
  const struct {
    bool presentBefore;
    MediumCheck check;
    bool presentAfter;
    bool changedAfter;
    bool reopened;
  } rows[] = {
      {false, MediumCheck::kPresent, true, true, false},
      {true, MediumCheck::kPresent, true, false, false},
      {false, MediumCheck::kChanged, true, true, true},
      {true, MediumCheck::kChanged, true, false, true},
      {true, MediumCheck::kFailed, false, true, false},
      {false, MediumCheck::kFailed, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "present " << row.presentBefore << ", check " << int(row.check));
    ScriptedDrive drive;
    RemovableMedium medium(drive, "/dev/sr1");
    // Reach the previous state with the change already reported.
    drive.QueueChecks({MediumCheck::kPresent});
    // An absent start needs two polls: kPresent first, then kFailed, which drops the medium.
    if (!row.presentBefore) drive.QueueChecks({MediumCheck::kFailed});
    medium.PollMedium();
    if (!row.presentBefore) medium.PollMedium();
    // Clearing here leaves MediumChanged showing only what the last poll reports. That is why row
    // six (absent, kFailed) expects no change.
    medium.ClearMediumChanged();
    ASSERT_EQ(medium.MediumPresent(), row.presentBefore);

    drive.QueueChecks({row.check});
    medium.PollMedium();
    EXPECT_EQ(medium.MediumPresent(), row.presentAfter);
    EXPECT_EQ(medium.MediumChanged(), row.changedAfter);
    // The constructor's open is the first entry, so a reopen makes the count two.
    EXPECT_EQ(drive.OpenedPaths().size(), row.reopened ? 2u : 1u);
  }
}

// A failing open raises code 0xE0000002 both from the constructor and from a reopen after
// kChanged. After the throw, the last system error still holds the value the scripted opener set.
TEST(RemovableMediumTest, FailedOpenAndReopenRaiseE0000002) {
  ScriptedDrive drive;
  drive.SetOpenFails(true);
  try {
    RemovableMedium medium(drive, "/dev/sr1");
    FAIL() << "opened";
  } catch (const tamsind::ServerFailure& failure) {
    EXPECT_EQ(failure.code(), 0xE0000002u);
  }

  drive.SetOpenFails(false);
  RemovableMedium medium(drive, "/dev/sr1");
  drive.SetOpenFails(true);
  drive.QueueChecks({MediumCheck::kChanged});
  try {
    medium.PollMedium();
    FAIL() << "reopened";
  } catch (const tamsind::ServerFailure& failure) {
    EXPECT_EQ(failure.code(), 0xE0000002u);
    EXPECT_EQ(platform::LastSystemError(), platform::kErrorFileNotFound);
  }
  EXPECT_EQ(medium.Drive(), nullptr);
  // Without a drive the medium is gone; the check is not even asked.
  const int checks = drive.ChecksMade();
  medium.PollMedium();
  EXPECT_FALSE(medium.MediumPresent());
  // An unchanged check count shows that PollMedium did not call CheckMedium once the drive handle
  // was gone.
  EXPECT_EQ(drive.ChecksMade(), checks);
}

}  // namespace
}  // namespace tamsintest
