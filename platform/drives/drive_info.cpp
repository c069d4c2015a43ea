/*
 * Answers Windows-style drive queries from the mount data of a Linux system. Each query builds the
 * drive table afresh from the mount list, so mounts and unmounts show up at once and two calls in
 * a row may see different tables. The queries about one drive turn a root such as "C:\" into a
 * number and look it up in that table. Sizes, flags and name limits then come from statvfs on the
 * drive's mount directory.
 */
#include "platform/drives/drive_info.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace zavli {
namespace {

// Bits for FileSystemFlags. The first two are reported for every volume whatever its file system;
// the third follows the mount's read-only flag.
constexpr std::uint32_t kCaseSensitiveSearch = 0x00000001;
constexpr std::uint32_t kCasePreservedNames = 0x00000002;
constexpr std::uint32_t kReadOnlyVolume = 0x00080000;

// Copies the stream to its end instead of asking for a size first, since files under /proc report
// a size of zero. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The device number of the block device at path, if it is one.
std::optional<dev_t> BlockDevice(const std::string& path) {
  // stat follows symbolic links, so a link to a device counts as the device. The result is
  // st_rdev, the number the node stands for, not st_dev, the file system the node lies on.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

// Whether the medium of the device can be removed. A partition has no flag of
// its own; its disk, one directory up in sysfs, has it.
bool IsRemovableDevice(dev_t device) {
  // For device 8:1 this is /sys/dev/block/8:1, itself a link into the device tree, so "/.." after
  // it leads to the parent of the real directory. A flag found in neither place counts as not
  // removable.
  const std::string node = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::ifstream own(node + "/removable");
  if (own) return own.get() == '1';
  std::ifstream disk(node + "/../removable");
  return disk && disk.get() == '1';
}

std::vector<DriveMount> CurrentDrives() {
  DriveProbe probe;
  probe.IsBlockDevice = [](const MountEntry& mount) { return BlockDevice(mount.Source).has_value(); };
  probe.IsRemovable = [](const MountEntry& mount) {
    const std::optional<dev_t> device = BlockDevice(mount.Source);
    return device && IsRemovableDevice(*device);
  };
  std::vector<MountEntry> mounts = ParseMountTable(ReadFile("/proc/self/mounts"));
  // The mount list can lack an entry for "/", for instance inside a chroot. The device number of
  // "/" is then looked up in mountinfo, and the mount found there goes to the front of the list.
  // If none is found, the table is built without it.
  const bool rootListed =
      std::any_of(mounts.begin(), mounts.end(), [](const MountEntry& mount) { return mount.Dir == "/"; });
  struct stat root {};
  if (!rootListed && stat("/", &root) == 0) {
    const std::optional<MountEntry> holder =
        MountOfDevice(ReadFile("/proc/self/mountinfo"), major(root.st_dev), minor(root.st_dev));
    if (holder) mounts.insert(mounts.begin(), *holder);
  }
  return BuildDriveTable(mounts, probe);
}

// Accepts "C:", "C:\" and "C:/" in either case, all giving 3 ('C' - 'A' + 1). A bare "C" or a
// longer path such as "C:\dir" gives no number.
std::optional<int> DriveNumber(const std::string& root) {
  if (root.size() < 2 || root[1] != ':') return std::nullopt;
  if (root.size() > 3 || (root.size() == 3 && root[2] != '\\' && root[2] != '/')) return std::nullopt;
  const char letter = root[0];
  if (letter >= 'A' && letter <= 'Z') return letter - 'A' + 1;
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
  return std::nullopt;
}

std::optional<DriveMount> FindDrive(const std::string& root) {
  const std::optional<int> number = DriveNumber(root);
  if (!number) return std::nullopt;
  for (DriveMount& drive : CurrentDrives()) {
    if (drive.Number == *number) return drive;
  }
  return std::nullopt;
}

// Undoes udev's escapes in a link name: "\x20" and the like stand for a byte.
std::string UnescapeUdev(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // An escape needs all four characters: "My\x20Disk" becomes "My Disk", while a cut-off "\x2"
    // at the end is copied unchanged. The casts are needed because isxdigit is undefined for
    // negative char values.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
      i += 3;
      continue;
    }
    out.push_back(name[i]);
  }
  return out;
}

// The label of the block device that holds the file system at dir, or empty.
std::string VolumeLabel(const std::string& dir) {
  struct stat mounted {};
  if (stat(dir.c_str(), &mounted) != 0) return {};
  std::error_code error;
  // With the error argument, a missing by-label directory yields an empty range rather than an
  // exception, and so an empty label.
  for (const auto& link : std::filesystem::directory_iterator("/dev/disk/by-label", error)) {
    const std::optional<dev_t> device = BlockDevice(link.path().string());
    if (device && *device == mounted.st_dev) return UnescapeUdev(link.path().filename().string());
  }
  return {};
}

// Copies text with its terminating zero into buffer; false when it does not fit.
bool CopyOut(const std::string& text, char* buffer, std::uint32_t size) {
  // A null buffer means that the caller does not want the text, which counts as success. Otherwise
  // size must include the terminating zero: "DATA" needs 5.
  if (buffer == nullptr) return true;
  if (text.size() + 1 > size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

std::uint32_t GetLogicalDrives() {
  std::uint32_t mask = 0;
  // Drive 1 is bit 0, so a drive numbered 3 sets 0x4. The shift needs numbers from 1 to 32.
  for (const DriveMount& drive : CurrentDrives()) mask |= 1u << (drive.Number - 1);
  return mask;
}

bool GetDiskFreeSpace(const std::string& RootPathName, std::uint32_t* SectorsPerCluster,
                      std::uint32_t* BytesPerSector, std::uint64_t* NumberOfFreeClusters,
                      std::uint64_t* TotalNumberOfClusters) {
  const std::optional<DriveMount> drive = FindDrive(RootPathName);
  struct statvfs fs {};
  if (!drive || statvfs(drive->Mount.Dir.c_str(), &fs) != 0) return false;
  // A file-system block plays the part of a one-sector cluster.
  if (SectorsPerCluster != nullptr) *SectorsPerCluster = 1;
  // statvfs counts blocks in units of f_frsize, not f_bsize, so clusters times this value gives
  // bytes: 262144 clusters of 4096 are 1 GiB. The free count, f_bavail, leaves out blocks reserved
  // for privileged users.
  if (BytesPerSector != nullptr) *BytesPerSector = static_cast<std::uint32_t>(fs.f_frsize);
  if (NumberOfFreeClusters != nullptr) *NumberOfFreeClusters = fs.f_bavail;
  if (TotalNumberOfClusters != nullptr) *TotalNumberOfClusters = fs.f_blocks;
  return true;
}

bool GetVolumeInformation(const std::string& RootPathName, char* VolumeNameBuffer, std::uint32_t VolumeNameSize,
                          std::uint32_t* VolumeSerialNumber, std::uint32_t* MaximumComponentLength,
                          std::uint32_t* FileSystemFlags, char* FileSystemNameBuffer,
                          std::uint32_t FileSystemNameSize) {
  const std::optional<DriveMount> drive = FindDrive(RootPathName);
  struct statvfs fs {};
  if (!drive || statvfs(drive->Mount.Dir.c_str(), &fs) != 0) return false;
  // A buffer that is too small fails the whole call. If only the type name does not fit, the label
  // has already been written.
  if (!CopyOut(VolumeLabel(drive->Mount.Dir), VolumeNameBuffer, VolumeNameSize)) return false;
  if (!CopyOut(drive->Mount.Type, FileSystemNameBuffer, FileSystemNameSize)) return false;
  if (VolumeSerialNumber != nullptr) *VolumeSerialNumber = static_cast<std::uint32_t>(fs.f_fsid);
  if (MaximumComponentLength != nullptr) *MaximumComponentLength = static_cast<std::uint32_t>(fs.f_namemax);
  if (FileSystemFlags != nullptr) {
    *FileSystemFlags = kCaseSensitiveSearch | kCasePreservedNames | ((fs.f_flag & ST_RDONLY) ? kReadOnlyVolume : 0);
  }
  return true;
}

std::uint32_t GetDriveType(const std::string& RootPathName) {
  const std::optional<DriveMount> drive = FindDrive(RootPathName);
  // A malformed root and a letter without a drive give the same answer.
  return drive ? drive->Type : DRIVE_NO_ROOT_DIR;
}

}  // namespace zavli
