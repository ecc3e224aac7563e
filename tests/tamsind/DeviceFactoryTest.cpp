// Choosing a device class from a path and a kind, the drive-letter map, and opening
// each class through a drive opener.
#include <gtest/gtest.h>

#include "LoopDevice.h"
#include "ScriptedDrive.h"
#include "platform/SystemError.h"
#include "tamsind/core/Failure.h"
#include "tamsind/devices/DeviceFactory.h"

namespace tamsintest {
namespace {

using tamsind::DeviceClass;
using tamsind::DeviceKind;

// Drive letters A and B, in either case, give a floppy whatever the kind. Any other letter leaves
// it to the kind: DASD gives DASD, CD-ROM and ISO give pass-through, and floppy gives floppy.
TEST(DeviceFactoryTest, ChoosesTheClassByPathAndKind) {
  const struct {
    std::string path;
    DeviceKind kind;
    DeviceClass expected;
  } cases[] = {
      {"\\\\.\\A:", tamsind::kKindConnect, DeviceClass::kFloppy},
      {"\\\\.\\a:", tamsind::kKindHdd, DeviceClass::kFloppy},
      {"\\\\.\\B:", tamsind::kKindDasd, DeviceClass::kFloppy},
      {"\\\\.\\E:", tamsind::kKindDasd, DeviceClass::kDasd},
      {"\\\\.\\E:", tamsind::kKindCdrom, DeviceClass::kPassThrough},
      {"\\\\.\\E:", tamsind::kKindIso, DeviceClass::kPassThrough},
      {"\\\\.\\E:", tamsind::kKindFloppy, DeviceClass::kFloppy},
      {"\\E", tamsind::kKindDasd, DeviceClass::kDasd},  // no letter: the kind decides
      {"\\E", tamsind::kKindConnect, DeviceClass::kPassThrough},
      {"A:", tamsind::kKindFloppy, DeviceClass::kFloppy},
      {"A:", tamsind::kKindConnect, DeviceClass::kIsoImage},
      {"img.iso", tamsind::kKindDasd, DeviceClass::kIsoImage},
      {"/images/disk.img", tamsind::kKindFloppy, DeviceClass::kIsoImage},
      {"\\\\.\\A:\\x", tamsind::kKindFloppy, DeviceClass::kIsoImage},
  };
  // Each case runs on its own, so one wrong choice does not hide the others.
  for (const auto& c : cases) {
    // A failure is labelled with its path and numeric kind, so the failing row can be found.
    SCOPED_TRACE(c.path + " kind " + std::to_string(c.kind));
    EXPECT_EQ(tamsind::ChooseDeviceClass(c.path, c.kind), c.expected);
  }
}

// The /dev/fd nodes are floppies for every kind. Any other block node goes by its kind: floppy,
// DASD, or pass-through for CD-ROM, ISO and HDD.
TEST(DeviceFactoryTest, ChoosesTheClassOfABlockNode) {
  const struct {
    std::string path;
    DeviceKind kind;
    DeviceClass expected;
  } cases[] = {
      {"/dev/fd0", tamsind::kKindConnect, DeviceClass::kFloppy},
      {"/dev/fd1", tamsind::kKindDasd, DeviceClass::kFloppy},
      {"/dev/sdb", tamsind::kKindFloppy, DeviceClass::kFloppy},
      {"/dev/sdb", tamsind::kKindDasd, DeviceClass::kDasd},
      {"/dev/sr0", tamsind::kKindCdrom, DeviceClass::kPassThrough},
      {"/dev/sdb", tamsind::kKindIso, DeviceClass::kPassThrough},
      {"/dev/disk/by-id/usb-fdx", tamsind::kKindHdd, DeviceClass::kPassThrough},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " kind " + std::to_string(c.kind));
    EXPECT_EQ(tamsind::ChooseBlockNodeClass(c.path, c.kind), c.expected);
  }
}

// Letters are looked up without regard to case. A and B start at the two floppy nodes, and other
// letters have no node until one is assigned. A later assignment replaces an earlier one, the
// default mappings included.
TEST(DriveLetterMapTest, MapsFloppyLettersByDefaultAndTakesAssignments) {
  tamsind::DriveLetterMap map;
  EXPECT_EQ(map.NodeFor('A'), "/dev/fd0");
  EXPECT_EQ(map.NodeFor('b'), "/dev/fd1");
  EXPECT_EQ(map.NodeFor('E'), std::nullopt);
  EXPECT_TRUE(map.Assign("e:/dev/sr0"));
  EXPECT_TRUE(map.Assign("A:/dev/sdc"));
  EXPECT_EQ(map.NodeFor('E'), "/dev/sr0");
  EXPECT_EQ(map.NodeFor('a'), "/dev/sdc");
  EXPECT_TRUE(map.Assign("E:/dev/sr1"));
  EXPECT_EQ(map.NodeFor('e'), "/dev/sr1");
  // A character that is no letter never maps.
  EXPECT_EQ(map.NodeFor('.'), std::nullopt);

  // An assignment needs one letter, a colon and an absolute path longer than "/". Each of these
  // strings breaks one of those rules.
  for (const char* malformed : {"", "E", "E:", "E:/", "E:dev/sr0", "E/dev/sr0", "EF:/dev/sr0", "1:/dev/sr0", ":/dev/sr0"}) {
    SCOPED_TRACE(malformed);
    EXPECT_FALSE(map.Assign(malformed));
  }
  // Refused assignments leave the earlier mapping of E in place.
  EXPECT_EQ(map.NodeFor('E'), "/dev/sr1");
}

// Opening goes through this fixture's letter map and scripted drive, so a test can remap letters
// and see which node was opened.
class OpenDeviceTest : public ::testing::Test {
 protected:
  std::unique_ptr<tamsind::StorageDevice> Open(const std::string& path, DeviceKind kind) {
    return tamsind::OpenDevice(path, kind, vendor_, {letters_, drive_});
  }
  // Returns the code of the ServerFailure the open raises, or 0 when the open succeeds. In that
  // case the device is dropped at once.
  std::uint32_t OpenFailure(const std::string& path, DeviceKind kind) {
    try {
      Open(path, kind);
    } catch (const tamsind::ServerFailure& failure) {
      return failure.code();
    }
    return 0;
  }

  tamsind::InquiryVendor vendor_{};
  tamsind::DriveLetterMap letters_;
  ScriptedDrive drive_;
};

// Remapping E lets the drive paths of E open at /dev/sr7, while a and B keep their default floppy
// nodes.
TEST_F(OpenDeviceTest, OpensDrivePathsAtTheirMappedNodes) {
  ASSERT_TRUE(letters_.Assign("E:/dev/sr7"));
  const struct {
    std::string path;
    DeviceKind kind;
    std::uint32_t type;
    std::string node;
  } cases[] = {
      {"\\\\.\\a:", tamsind::kKindHdd, 3, "/dev/fd0"},
      {"\\\\.\\B:", tamsind::kKindConnect, 3, "/dev/fd1"},
      {"\\\\.\\E:", tamsind::kKindDasd, 4, "/dev/sr7"},
      {"\\\\.\\e:", tamsind::kKindCdrom, 1, "/dev/sr7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto device = Open(c.path, c.kind);
    EXPECT_EQ(device->GetDeviceType(), c.type);
    // The opener records each path it is given, so the last entry is the node this case opened.
    EXPECT_EQ(drive_.OpenedPaths().back(), c.node);
  }
}

// Neither path reaches the opener: E has no node, and a bare "A:" is not treated as a drive path
// here.
TEST_F(OpenDeviceTest, DriveThatDoesNotExistFailsToOpen) {
  for (const char* path : {"\\\\.\\E:", "A:"}) {
    SCOPED_TRACE(path);
    // Clearing the error first proves that the failed open set it.
    platform::SetLastSystemError(0);
    EXPECT_EQ(OpenFailure(path, tamsind::kKindFloppy), 0xE0000002u);
    EXPECT_EQ(platform::LastSystemError(), platform::kErrorFileNotFound);
  }
  EXPECT_TRUE(drive_.OpenedPaths().empty());
  // With the opener failing, a mapped letter fails with the same code as an unmapped one.
  drive_.SetOpenFails(true);
  EXPECT_EQ(OpenFailure("\\\\.\\A:", tamsind::kKindFloppy), 0xE0000002u);
  EXPECT_EQ(OpenFailure("\\\\.\\F:", tamsind::kKindDasd), 0xE0000002u);
}

// A regular file and a character device both open as images, without touching the drive opener.
TEST_F(OpenDeviceTest, LongPathsAndNodesThatAreNoBlockDeviceAreImages) {
  const TempFile image(Bytes(4096, 0));
  auto device = Open(image.path(), tamsind::kKindFloppy);
  EXPECT_EQ(device->GetDeviceType(), 1u);
  EXPECT_EQ(Open("/dev/null", tamsind::kKindDasd)->GetDeviceType(), 1u);
  EXPECT_TRUE(drive_.OpenedPaths().empty());
}

// A real block node takes its class from the kind, and every case opens the node itself through
// the drive opener.
TEST_F(OpenDeviceTest, BlockNodeIsADriveOfTheKindsClass) {
  std::string why;
  auto loop = LoopDevice::Attach(Bytes(65536, 0), why);
  if (!loop) GTEST_SKIP() << why;
  const struct {
    DeviceKind kind;
    std::uint32_t type;
  } cases[] = {{tamsind::kKindFloppy, 3}, {tamsind::kKindDasd, 4}, {tamsind::kKindHdd, 1}, {tamsind::kKindIso, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    EXPECT_EQ(Open(loop->node(), c.kind)->GetDeviceType(), c.type);
    EXPECT_EQ(drive_.OpenedPaths().back(), loop->node());
  }
}

}  // namespace
}  // namespace tamsintest
