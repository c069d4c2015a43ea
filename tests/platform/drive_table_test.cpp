/*
 * Feeds hand-written mount tables to the drive code and checks the path from text to drive
 * letters. Text is parsed into source, directory and type entries, a probe answers which sources
 * are block devices or removable, and the table builder turns both into numbered drives. The probe
 * is a fake that looks names up in sets, so the results do not depend on the disks of the machine
 * running the tests.
 */
#include "platform/drives/drive_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zavli {
namespace {

TEST(MountTable, ParsesFieldsAndUndoesOctalEscapes) {
  // The escapes are octal character codes: 040 is 32, a space; 134 is 92, a backslash; 011 is 9, a
  // tab. The line with two fields and the empty one yield no entry, while the last line counts
  // even without a line end.
  const std::string text =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "/dev/sdb1 /media/My\\040Stick vfat rw 0 0\n"
      "short line\n"
      "\n"
      "server:/a\\134b /mnt/net\\011tab nfs4 rw 0 0";  // no line end at the end
  const std::vector<MountEntry> mounts = ParseMountTable(text);
  EXPECT_EQ(mounts, (std::vector<MountEntry>{{"/dev/sda1", "/", "ext4"},
                                             {"/dev/sdb1", "/media/My Stick", "vfat"},
                                             {"server:/a\\b", "/mnt/net\ttab", "nfs4"}}));
  // A backslash without three octal digits stays as it is.
  EXPECT_EQ(ParseMountTable("a\\04 b\\9zz c")[0], (MountEntry{"a\\04", "b\\9zz", "c"}));
}

// A root that the mount table does not list as "/" (a chroot) is named by the
// mount that holds its device.
TEST(MountTable, FindsTheMountOfADeviceInMountInfo) {
  // The third field is the device as major:minor. The optional fields before the lone "-" vary in
  // number (none, one or two here), so type and source can only be found by counting from that
  // separator.
  const std::string info =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "29 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "40 29 254:1 /srv/jail /jail rw master:1 shared:2 - ext4 /dev/vda1 rw\n"
      "41 29 0:35 / /tmp\\040dir rw - tmpfs tmp\\040fs rw\n";
  // Two lines carry 254:1; the one that shows the whole file system is chosen, not the jail line,
  // which shows only its /srv/jail part.
  EXPECT_EQ(MountOfDevice(info, 254, 1), (MountEntry{"/dev/vda1", "/", "ext4"}));
  // The directory comes back as "/" although this line mounts at "/tmp dir", and the escape in the
  // source is undone.
  EXPECT_EQ(MountOfDevice(info, 0, 35), (MountEntry{"tmp fs", "/", "tmpfs"}));
  EXPECT_EQ(MountOfDevice(info, 8, 1), std::nullopt);
  EXPECT_EQ(MountOfDevice("29 1 254:1 / / rw shared:1\n", 254, 1), std::nullopt) << "no separator";
}

TEST(MountTable, ClassifiesDriveTypes) {
  struct {
    const char* type;
    bool root, removable;
    // Root outranks the type, so tmpfs is fixed as root but a RAM disk elsewhere. The type in turn
    // outranks the removable flag: a removable iso9660 is a CD-ROM, while a removable vfat has no
    // such type rule and follows the flag.
    std::uint32_t expected;
  } const cases[] = {
      {"ext4", true, false, DRIVE_FIXED},       {"tmpfs", true, false, DRIVE_FIXED},
      {"nfs", true, false, DRIVE_FIXED},        {"ext4", false, false, DRIVE_FIXED},
      {"vfat", false, true, DRIVE_REMOVABLE},   {"iso9660", false, true, DRIVE_CDROM},
      {"udf", false, false, DRIVE_CDROM},       {"tmpfs", false, false, DRIVE_RAMDISK},
      {"ramfs", false, false, DRIVE_RAMDISK},   {"nfs4", false, false, DRIVE_REMOTE},
      {"cifs", false, false, DRIVE_REMOTE},     {"fuse.sshfs", false, false, DRIVE_REMOTE},
      {"btrfs", false, false, DRIVE_FIXED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyDrive({"/dev/x", "/mnt/x", c.type}, c.root, c.removable), c.expected)
        << c.type << (c.root ? " as root" : "") << (c.removable ? " removable" : "");
  }
}

// A machine seen only through its mount lines: the block devices and the
// removable ones are named by source.
DriveProbe FakeProbe(std::set<std::string> blocks, std::set<std::string> removable) {
  DriveProbe probe;
  // The sets are captured by value, because the probe outlives the parameters of this function.
  probe.IsBlockDevice = [blocks](const MountEntry& m) { return blocks.count(m.Source) > 0; };
  probe.IsRemovable = [removable](const MountEntry& m) { return removable.count(m.Source) > 0; };
  return probe;
}

struct Letter {
  char letter;
  std::string dir;
  std::uint32_t type;
  friend bool operator==(const Letter&, const Letter&) = default;
};

std::vector<Letter> Letters(const std::vector<DriveMount>& drives) {
  std::vector<Letter> letters;
  // Drive numbers count from A as 1, and '@' is the character just before 'A', so 3 gives 'C' and
  // 26 gives 'Z'.
  for (const DriveMount& d : drives) letters.push_back({static_cast<char>('@' + d.Number), d.Mount.Dir, d.Type});
  return letters;
}

TEST(MountTable, GivesLettersToRootThenBlockAndNetworkFileSystemsInOrder) {
  // Twelve lines give seven letters. The two "/" lines share C, proc and the tmpfs at /dev/shm are
  // neither block devices nor network mounts, and /etc/hosts and /srv repeat a source that already
  // has its letter. The image on /dev/loop0 is not in the removable set, yet its udf type makes it
  // a CD-ROM.
  const std::string text =
      "rootfs / rootfs rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/vda / ext4 rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "/dev/sdb1 /media/usb vfat rw 0 0\n"
      "/dev/vda /etc/hosts ext4 rw 0 0\n"
      "/dev/sr0 /media/cd iso9660 ro 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "/dev/sda2 /srv ext4 rw 0 0\n"
      "//host/share /mnt/smb cifs rw 0 0\n"
      "/dev/loop0 /mnt/image udf ro 0 0\n";
  const DriveProbe probe =
      FakeProbe({"/dev/vda", "/dev/sdb1", "/dev/sr0", "/dev/sda2", "/dev/loop0"}, {"/dev/sdb1", "/dev/sr0"});
  EXPECT_EQ(Letters(BuildDriveTable(ParseMountTable(text), probe)),
            (std::vector<Letter>{{'C', "/", DRIVE_FIXED},
                                 {'D', "/media/usb", DRIVE_REMOVABLE},
                                 {'E', "/media/cd", DRIVE_CDROM},
                                 {'F', "/mnt/nfs", DRIVE_REMOTE},
                                 {'G', "/home", DRIVE_FIXED},
                                 {'H', "/mnt/smb", DRIVE_REMOTE},
                                 {'I', "/mnt/image", DRIVE_CDROM}}));
}

TEST(MountTable, RootAlwaysHasItsLetterAndLettersEndAtZ) {
  // No root line at all (a strange table): C still stands for "/".
  const std::vector<DriveMount> bare = BuildDriveTable({}, FakeProbe({}, {}));
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].Number, 3);
  EXPECT_EQ(bare[0].Mount.Dir, "/");

  // The root's source is not in the block set, so it gets C by being "/" and not by its device.
  std::vector<MountEntry> many = {{"overlay", "/", "overlay"}};
  std::set<std::string> blocks;
  for (int i = 0; i < 30; ++i) {
    many.push_back({"/dev/d" + std::to_string(i), "/mnt/" + std::to_string(i), "ext4"});
    blocks.insert(many.back().Source);
  }
  const std::vector<DriveMount> drives = BuildDriveTable(many, FakeProbe(blocks, {}));
  ASSERT_EQ(drives.size(), 24u);  // C to Z
  EXPECT_EQ(drives.back().Number, 26);
  // Root takes C, which leaves 23 letters for the 30 devices: /mnt/0 gets D, /mnt/22 gets Z, and
  // /mnt/23 to /mnt/29 get none.
  EXPECT_EQ(drives.back().Mount.Dir, "/mnt/22");
}

}  // namespace
}  // namespace zavli
