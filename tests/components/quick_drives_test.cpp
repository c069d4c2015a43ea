#include "components/quick_drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/drives/drive_info.h"

namespace zavli {
namespace {

bool RootMountVisible() {
  struct stat root {};
  if (stat("/", &root) != 0) return false;
  std::ifstream info("/proc/self/mountinfo");
  const std::string device = std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
  for (std::string line; std::getline(info, line);) {
    if (line.find(" " + device + " ") != std::string::npos) return true;
  }
  return false;
}

// These run against the mounts of the machine they run on: drive C is always
// the root file system, and drive A never exists (letters start at C).

TEST(QuickDrives, DriveCIsTheRootFileSystem) {
  TQuickDrives drives(nullptr);
  EXPECT_EQ(drives.GetDrive(), 3);
  EXPECT_EQ(drives.GetRoot(), "C:\\");
  EXPECT_TRUE(drives.GetExists());
  EXPECT_EQ(drives.GetType(), "FIXED");

  struct statvfs root {};
  ASSERT_EQ(statvfs("/", &root), 0);
  const auto capacity = static_cast<std::int64_t>(root.f_blocks * root.f_frsize);
  ASSERT_GT(capacity, 0);
  // The capacity, not the part in use, and in full even beyond 2 GiB.
  EXPECT_EQ(drives.GetUsedSpace(), capacity);
  EXPECT_GE(drives.GetFreeSpace(), 0);
  EXPECT_LE(drives.GetFreeSpace(), capacity);

  // The root's file-system name fits the 11 characters here (ext4, xfs,
  // btrfs, overlay, ...), so the volume information is there, unless the
  // system cannot see the root's mount at all (a chroot below a mount point).
  if (!RootMountVisible()) GTEST_SKIP() << "the root is no mount this process can see (a chroot?)";
  EXPECT_FALSE(drives.GetFileSystem().empty());
  EXPECT_LE(drives.GetLabel().size(), 11u);
}

TEST(QuickDrives, ClampsTheDriveNumber) {
  struct {
    int written, read;
    const char* root;
  } const cases[] = {{0, 1, "A:\\"}, {-5, 1, "A:\\"}, {1, 1, "A:\\"}, {7, 7, "G:\\"},
                     {26, 26, "Z:\\"}, {27, 26, "Z:\\"}, {100, 26, "Z:\\"}};
  for (const auto& c : cases) {
    TQuickDrives drives(nullptr);
    drives.SetDrive(c.written);
    EXPECT_EQ(drives.GetDrive(), c.read) << c.written;
    EXPECT_EQ(drives.GetRoot(), c.root) << c.written;
  }
}

TEST(QuickDrives, ALetterWithoutAFileSystemAnswersEmpty) {
  TQuickDrives drives(nullptr);
  drives.SetDrive(1);
  EXPECT_FALSE(drives.GetExists());
  EXPECT_EQ(drives.GetType(), "NOTINSTALLED");
  EXPECT_EQ(drives.GetFreeSpace(), 0);
  EXPECT_EQ(drives.GetUsedSpace(), 0);
  EXPECT_EQ(drives.GetLabel(), "");
  EXPECT_EQ(drives.GetFileSystem(), "");
  EXPECT_EQ(drives.GetSerial(), 0);
}

TEST(QuickDrives, IgnoresWritesOfItsReadOnlyProperties) {
  TQuickDrives drives(nullptr);
  const std::string label = drives.GetLabel();
  const std::string type = drives.GetType();
  const std::string fileSystem = drives.GetFileSystem();
  const std::int64_t used = drives.GetUsedSpace();
  drives.SetRoot("Q:\\");
  drives.SetLabel("written");
  drives.SetType("REMOTE");
  drives.SetFileSystem("ntfs");
  drives.SetFreeSpace(5);
  drives.SetUsedSpace(5);
  drives.SetExists(false);
  drives.SetSerial(42);
  EXPECT_EQ(drives.GetRoot(), "C:\\");
  EXPECT_EQ(drives.GetLabel(), label);
  EXPECT_EQ(drives.GetType(), type);
  EXPECT_EQ(drives.GetFileSystem(), fileSystem);
  EXPECT_EQ(drives.GetUsedSpace(), used);
  EXPECT_TRUE(drives.GetExists());
}

TEST(QuickDrives, NamesEveryDriveTypeCode) {
  const char* const names[] = {"UNKNOWN", "NOTINSTALLED", "REMOVABLE", "FIXED", "REMOTE", "CDROM", "RAMDISK"};
  for (std::uint32_t code = 0; code < 7; ++code) EXPECT_EQ(TQuickDrives::DriveTypeName(code), names[code]);
  EXPECT_EQ(TQuickDrives::DriveTypeName(7), "NEWTYPE");
  EXPECT_EQ(TQuickDrives::DriveTypeName(0xFFFFFFFF), "NEWTYPE");
}

TEST(DriveInfo, VolumeInformationFailsWhenANameDoesNotFitItsBuffer) {
  // The root's own file-system name decides the sizes: one byte short of the
  // name and its terminating zero fails, an exact fit succeeds.
  char name[64] = {};
  ASSERT_TRUE(GetVolumeInformation("C:\\", nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name));
  const auto fit = static_cast<std::uint32_t>(std::string(name).size() + 1);
  char small[64] = {};
  std::uint32_t serial = 0;
  EXPECT_FALSE(GetVolumeInformation("C:\\", nullptr, 0, &serial, nullptr, nullptr, small, fit - 1));
  EXPECT_TRUE(GetVolumeInformation("C:\\", nullptr, 0, &serial, nullptr, nullptr, small, fit));
  EXPECT_STREQ(small, name);

  // A root that names no letter fails everywhere.
  for (const char* root : {"", "C", "1:\\", "C:\\x", "CC:\\"}) {
    EXPECT_FALSE(GetVolumeInformation(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) << root;
    EXPECT_EQ(GetDriveType(root), DRIVE_NO_ROOT_DIR) << root;
  }
  EXPECT_EQ(GetDriveType("c:/"), DRIVE_FIXED);
  EXPECT_EQ(GetLogicalDrives() & 0x7u, 0x4u);  // C, and neither A nor B
}

}  // namespace
}  // namespace zavli
