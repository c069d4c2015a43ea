#pragma once

#include <cstdint>
#include <string>

#include "platform/drives/drive_table.h"

namespace zavli {

// The platform's four drive queries, answered from this machine's mounts
// (see BuildDriveTable for which mount gets which letter). A root is a drive
// letter followed by ":\" ("C:\"); a trailing "/" or none is accepted too.
// Every call reads the mount table anew, so the answers are always current.
// Output pointers may be null when the caller does not want that value.

// The existing drive letters, bit 0 for A.
std::uint32_t GetLogicalDrives();

// The cluster geometry and counts of the drive's file system; the free
// clusters are those an unprivileged user may fill. Counts are 64-bit so that
// large volumes report their true size. False when the drive does not exist
// or cannot be asked.
bool GetDiskFreeSpace(const std::string& RootPathName, std::uint32_t* SectorsPerCluster,
                      std::uint32_t* BytesPerSector, std::uint64_t* NumberOfFreeClusters,
                      std::uint64_t* TotalNumberOfClusters);

// The volume label (from /dev/disk/by-label; empty when the volume has none),
// serial number (the low 32 bits of the file-system id), longest file-name
// component, flags and file-system name (the mount's type). False when the
// drive does not exist or cannot be asked, or when the label or the name
// with its terminating zero does not fit its buffer.
bool GetVolumeInformation(const std::string& RootPathName, char* VolumeNameBuffer, std::uint32_t VolumeNameSize,
                          std::uint32_t* VolumeSerialNumber, std::uint32_t* MaximumComponentLength,
                          std::uint32_t* FileSystemFlags, char* FileSystemNameBuffer,
                          std::uint32_t FileSystemNameSize);

// One of the DRIVE_... codes; DRIVE_NO_ROOT_DIR for a letter without a drive
// or a root that names no letter.
std::uint32_t GetDriveType(const std::string& RootPathName);

}  // namespace zavli
