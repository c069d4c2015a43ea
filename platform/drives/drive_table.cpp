/*
 * Turns mount-table text into lettered drives. ParseMountTable cuts the text into entries, and
 * BuildDriveTable numbers the ones that qualify from 3 (C) upwards, taking each drive's type from
 * ClassifyDrive. MountOfDevice searches the other format, mountinfo, for a single device. The code
 * asks the machine nothing itself: text arrives as an argument, and questions about a device go
 * through the DriveProbe callbacks.
 */
#include "platform/drives/drive_table.h"

#include <optional>

#include <algorithm>
#include <array>
#include <set>

namespace zavli {
namespace {

// Undoes the kernel's escapes in a mount-table field: a backslash and three
// octal digits stand for one byte (space, tab, newline, backslash).
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    // All three digits must lie inside the field; a backslash without them is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      // Three bits per digit: for \040 this is 0 | 4 << 3 | 0 = 32, a space.
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0')));
      // Steps to the last digit, and the loop's own ++i moves past it. The decoded byte is not
      // scanned again, so \134040 yields a backslash followed by the text 040.
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The fields are views into the caller's text, which must outlive them. A run of blanks counts as
// one separator, so no field is empty.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

}  // namespace

std::optional<MountEntry> MountOfDevice(std::string_view MountInfo, unsigned Major, unsigned Minor) {
  const std::string device = std::to_string(Major) + ":" + std::to_string(Minor);
  while (!MountInfo.empty()) {
    const std::size_t end = MountInfo.find('\n');
    const std::string_view line = MountInfo.substr(0, end);
    // The last line may lack a newline. Without this test, npos + 1 would wrap to 0 and the same
    // text would be read forever.
    MountInfo = end == std::string_view::npos ? std::string_view() : MountInfo.substr(end + 1);
    const std::vector<std::string_view> fields = SplitFields(line);
    // id, parent, major:minor, root, mount point, options, optional fields,
    // "-", type, source, super options.
    if (fields.size() < 7 || fields[2] != device) continue;
    // The optional fields may be absent, so index 6 is the first place where "-" can stand.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // Type and source must both follow the separator; a line without "-" fails here too, as
    // separator then equals the field count.
    if (separator + 2 >= fields.size()) continue;
    return MountEntry{Unescape(fields[separator + 2]), "/", Unescape(fields[separator + 1])};
  }
  return std::nullopt;
}

std::vector<MountEntry> ParseMountTable(std::string_view Text) {
  std::vector<MountEntry> mounts;
  while (!Text.empty()) {
    const std::size_t end = Text.find('\n');
    const std::string_view line = Text.substr(0, end);
    Text = end == std::string_view::npos ? std::string_view() : Text.substr(end + 1);
    const std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() < 3) continue;
    mounts.push_back({Unescape(fields[0]), Unescape(fields[1]), Unescape(fields[2])});
  }
  return mounts;
}

bool IsNetworkFileSystem(std::string_view Type) {
  static constexpr std::array<std::string_view, 15> kNetwork = {
      "nfs",   "nfs4", "cifs",      "smb3",      "smbfs",          "ncpfs",          "afs",       "ceph",
      "9p",    "coda", "glusterfs", "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs",     "davfs"};
  return std::find(kNetwork.begin(), kNetwork.end(), Type) != kNetwork.end();
}

std::uint32_t ClassifyDrive(const MountEntry& Mount, bool IsRoot, bool Removable) {
  // Tested first, so the root stays FIXED even on a network share or a removable disk.
  if (IsRoot) return DRIVE_FIXED;
  if (IsNetworkFileSystem(Mount.Type)) return DRIVE_REMOTE;
  if (Mount.Type == "iso9660" || Mount.Type == "udf") return DRIVE_CDROM;
  if (Mount.Type == "tmpfs" || Mount.Type == "ramfs") return DRIVE_RAMDISK;
  if (Removable) return DRIVE_REMOVABLE;
  return DRIVE_FIXED;
}

std::vector<DriveMount> BuildDriveTable(const std::vector<MountEntry>& Mounts, const DriveProbe& Probe) {
  constexpr int kRoot = 3;
  constexpr int kLast = 26;
  std::vector<DriveMount> drives;

  const auto root = std::find_if(Mounts.rbegin(), Mounts.rend(), [](const MountEntry& m) { return m.Dir == "/"; });
  // Without an entry for "/", C still exists with an empty source and type, so drives.back() below
  // always has an element.
  MountEntry rootMount = root != Mounts.rend() ? *root : MountEntry{"", "/", ""};
  std::set<std::string> sources;
  if (!rootMount.Source.empty()) sources.insert(rootMount.Source);
  drives.push_back({kRoot, rootMount, ClassifyDrive(rootMount, true, false)});

  for (const MountEntry& mount : Mounts) {
    if (drives.back().Number == kLast) break;
    if (mount.Dir == "/") continue;
    const bool network = IsNetworkFileSystem(mount.Type);
    if (!network && !(Probe.IsBlockDevice && Probe.IsBlockDevice(mount))) continue;
    // Comes after the probe, so a rejected mount does not claim its source. With /dev/sda1 on "/"
    // and /dev/sdb1 on both /data and /mnt, the result is C and one D, at /data.
    if (!sources.insert(mount.Source).second) continue;
    const bool removable = !network && Probe.IsRemovable && Probe.IsRemovable(mount);
    drives.push_back({drives.back().Number + 1, mount, ClassifyDrive(mount, false, removable)});
  }
  return drives;
}

}  // namespace zavli
