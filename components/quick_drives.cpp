#include "components/quick_drives.h"

#include <optional>

#include "platform/drives/drive_info.h"

namespace zavli {
namespace {

// The volume-information buffers hold 11 characters and the terminating
// zero; a longer label or file-system name makes the query fail.
constexpr std::uint32_t kNameBufferSize = 12;

struct DiskSpace {
  std::int64_t Free = 0;
  std::int64_t Total = 0;
};

// The free and total bytes of the drive. The products are 64-bit on purpose:
// the original 32-bit products wrap for volumes of 2 GiB and more.
std::optional<DiskSpace> QuerySpace(const std::string& root) {
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint64_t freeClusters = 0;
  std::uint64_t totalClusters = 0;
  if (!GetDiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
    return std::nullopt;
  }
  const std::uint64_t cluster = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
  return DiskSpace{static_cast<std::int64_t>(cluster * freeClusters), static_cast<std::int64_t>(cluster * totalClusters)};
}

struct VolumeInfo {
  std::string Label;
  std::string FileSystem;
  std::uint32_t Serial = 0;
};

// One volume-information query, as each of Label, FileSystem and Serial
// makes its own; the file-system flags are not asked for.
std::optional<VolumeInfo> QueryVolume(const std::string& root) {
  char volumeName[kNameBufferSize] = {};
  char fileSystemName[kNameBufferSize] = {};
  std::uint32_t serial = 0;
  std::uint32_t maxComponent = 0;
  if (!GetVolumeInformation(root, volumeName, kNameBufferSize, &serial, &maxComponent, nullptr, fileSystemName,
                            kNameBufferSize)) {
    return std::nullopt;
  }
  return VolumeInfo{volumeName, fileSystemName, serial};
}

}  // namespace

// Palette registration point, for the component registry when it lands:
//   RegisterComponents("Samples", {TQuickDrives});

std::string TQuickDrives::GetRoot() const {
  return std::string(1, static_cast<char>('@' + FDrive)) + ":\\";
}

std::int64_t TQuickDrives::GetFreeSpace() const {
  const std::optional<DiskSpace> space = QuerySpace(GetRoot());
  return space ? space->Free : 0;
}

std::int64_t TQuickDrives::GetUsedSpace() const {
  const std::optional<DiskSpace> space = QuerySpace(GetRoot());
  return space ? space->Total : 0;
}

void TQuickDrives::SetDrive(int Value) {
  if (Value < 1) Value = 1;
  if (Value > 26) Value = 26;
  FDrive = Value;
}

bool TQuickDrives::GetExists() const { return (GetLogicalDrives() >> (FDrive - 1)) & 1; }

std::string TQuickDrives::GetLabel() const {
  const std::optional<VolumeInfo> volume = QueryVolume(GetRoot());
  return volume ? volume->Label : std::string();
}

std::string TQuickDrives::GetFileSystem() const {
  const std::optional<VolumeInfo> volume = QueryVolume(GetRoot());
  return volume ? volume->FileSystem : std::string();
}

std::int32_t TQuickDrives::GetSerial() const {
  const std::optional<VolumeInfo> volume = QueryVolume(GetRoot());
  return volume ? static_cast<std::int32_t>(volume->Serial) : 0;
}

std::string TQuickDrives::GetType() const { return DriveTypeName(GetDriveType(GetRoot())); }

std::string TQuickDrives::DriveTypeName(std::uint32_t Code) {
  switch (Code) {
    case DRIVE_UNKNOWN: return "UNKNOWN";
    case DRIVE_NO_ROOT_DIR: return "NOTINSTALLED";
    case DRIVE_REMOVABLE: return "REMOVABLE";
    case DRIVE_FIXED: return "FIXED";
    case DRIVE_REMOTE: return "REMOTE";
    case DRIVE_CDROM: return "CDROM";
    case DRIVE_RAMDISK: return "RAMDISK";
    default: return "NEWTYPE";
  }
}

}  // namespace zavli
