#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/component.h"

namespace zavli {

// Answers questions about one drive letter: whether it exists, its root,
// space, label, file system, serial number and type. It keeps nothing but
// the drive number; every read asks the system anew. The properties other
// than Drive accept writes and ignore them, so that a form designer can show
// and store them. No read raises: a failed query gives 0, "" or false.
class TQuickDrives : public TComponent {
 public:
  explicit TQuickDrives(TComponent* AOwner) : TComponent(AOwner) {}

  const char* ClassName() const noexcept override { return "TQuickDrives"; }

  // All of these may be called from anywhere; each read queries the system.

  // The root path, "C:\" for drive 3.
  std::string GetRoot() const;
  void SetRoot(const std::string&) {}
  // The space an unprivileged user may still fill, in bytes. Space is 64-bit
  // here, unlike the 32-bit products of the original component, so that
  // volumes of 2 GiB and more report their true sizes.
  std::int64_t GetFreeSpace() const;
  void SetFreeSpace(std::int64_t) {}
  // The capacity of the volume in bytes (not the part in use), 64-bit too.
  std::int64_t GetUsedSpace() const;
  void SetUsedSpace(std::int64_t) {}
  // 1 for A to 26 for Z; other values are clamped into that range.
  int GetDrive() const { return FDrive; }
  void SetDrive(int Value);
  bool GetExists() const;
  void SetExists(bool) {}
  // The volume label; empty when there is none, or when the label or the
  // file-system name is longer than 11 characters.
  std::string GetLabel() const;
  void SetLabel(const std::string&) {}
  // The file-system name, empty as for GetLabel.
  std::string GetFileSystem() const;
  void SetFileSystem(const std::string&) {}
  // The volume serial number, 0 as for GetLabel.
  std::int32_t GetSerial() const;
  void SetSerial(std::int32_t) {}
  // "UNKNOWN", "NOTINSTALLED", "REMOVABLE", "FIXED", "REMOTE", "CDROM",
  // "RAMDISK", or "NEWTYPE" for a code this component does not know.
  std::string GetType() const;
  void SetType(const std::string&) {}

  // The name a drive-type code is shown with.
  static std::string DriveTypeName(std::uint32_t Code);

 private:
  int FDrive = 3;
};

}  // namespace zavli
