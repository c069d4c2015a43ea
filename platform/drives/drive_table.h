#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavli {

// Drive-type codes, as the platform's drive-type query answers them.
enum : std::uint32_t {
  DRIVE_UNKNOWN = 0,
  DRIVE_NO_ROOT_DIR = 1,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

// One line of the mount table, its octal escapes (\040 for a space) undone.
struct MountEntry {
  std::string Source;  // the device, or the share of a network file system
  std::string Dir;     // where it is mounted
  std::string Type;    // the file-system type, as the kernel names it
  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The lines of a mount table (the format of /proc/self/mounts); lines with
// fewer than three fields are skipped.
std::vector<MountEntry> ParseMountTable(std::string_view Text);

// The mount of a device, from a table in the format of /proc/self/mountinfo,
// named as mounted on "/". For a root the mount table does not list as "/"
// (a chroot, some containers), the mount that holds the root's device says
// what the root file system is.
std::optional<MountEntry> MountOfDevice(std::string_view MountInfo, unsigned Major, unsigned Minor);

// What the machine says about a mount beyond its line: whether its source is
// a block device, and whether that device's medium can be removed.
struct DriveProbe {
  std::function<bool(const MountEntry&)> IsBlockDevice;
  std::function<bool(const MountEntry&)> IsRemovable;
};

// A drive letter given to a mount.
struct DriveMount {
  int Number = 0;  // 1 for A to 26 for Z
  MountEntry Mount;
  std::uint32_t Type = DRIVE_UNKNOWN;
};

bool IsNetworkFileSystem(std::string_view Type);

// The drive type of a mount: network file systems REMOTE, ISO 9660 and UDF
// CDROM, tmpfs and ramfs RAMDISK, a removable device REMOVABLE, any other
// disk FIXED; the root file system is always FIXED.
std::uint32_t ClassifyDrive(const MountEntry& Mount, bool IsRoot, bool Removable);

// Gives drive letters to the mounts: C to the root file system (the last
// mount on "/", the one that is visible), then D onwards, in table order, to
// each further block-device or network file system, one letter per source
// (a device mounted twice, or the root device bound elsewhere, is one drive).
// A and B stay free, as on a machine without floppy drives; mounts beyond Z
// get no letter.
std::vector<DriveMount> BuildDriveTable(const std::vector<MountEntry>& Mounts, const DriveProbe& Probe);

}  // namespace zavli
