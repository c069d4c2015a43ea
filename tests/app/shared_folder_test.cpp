// The tool as a job that runs as root (or a service user) in folders that
// other local users may write: no link, name or lock of theirs decides what
// the download, the result file or the log writes; the old file keeps what
// it is besides its bytes; a file-size limit, a crash or a deadly signal
// leaves no hidden file; and no core dump holds the password. The other user
// is a uid no account has: what it "plants" the test makes as root and gives
// to it, and runs made as it go through setpriv. Nothing here depends on
// fs.protected_symlinks: the tool applies the rule itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/app/running_tool.h"
#include "tests/app/scripted_session.h"
#include "tests/fixtures/server_process.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::AsOtherUser;
using testing::ChildEnvironment;
using testing::ChildResult;
using testing::Entries;
using testing::kOtherGid;
using testing::kOtherUid;
using testing::ModeOf;
using testing::ReadFile;
using testing::RunningTool;
using testing::ScriptedPeer;
using testing::WriteFile;

const std::string kOld = "yesterday's good copy\n";
const std::string kLinkRefused = ": a link of another user in a sticky folder others may write";

int UpToRetr(ScriptedPeer& s) { return testing::UpToTransfer(s, "/", "RETR remote.bin"); }

// A whole good download of Bytes.
ScriptedPeer::Script Deliver(const std::string& bytes) {
  return [bytes](ScriptedPeer& s) {
    s.DeliverAndQuit(UpToRetr(s), "150 Opening BINARY mode data connection for remote.bin (" +
                                      std::to_string(bytes.size()) + " bytes).",
                     bytes);
  };
}

// A good download of 2 x 40,000 bytes with Halfway done between the halves,
// on the server's thread, while the client is in the middle of it.
ScriptedPeer::Script DeliverWith(std::function<void()> halfway) {
  return [halfway](ScriptedPeer& s) {
    const int data = UpToRetr(s);
    s.Send("150 Opening BINARY mode data connection for remote.bin (80000 bytes).\r\n");
    s.SendData(data, std::string(40000, 'h'));
    halfway();
    s.SendData(data, std::string(40000, 'h'));
    s.CloseData(data);
    s.Send("226 Transfer complete.\r\n");
    s.Expect("QUIT");
    s.Send("221 Goodbye.\r\n");
  };
}

// A transfer that stalls after its first 100,000 bytes, until the client
// goes; Sending is raised once they are out.
ScriptedPeer::Script Stall(std::atomic<bool>& sending) {
  return [&sending](ScriptedPeer& s) {
    const int data = UpToRetr(s);
    s.Send("150 Opening BINARY mode data connection for remote.bin (1000000 bytes).\r\n");
    s.SendData(data, std::string(100000, 's'));
    sending = true;
    s.ReadDataToEnd(data);
    s.CloseData(data);
  };
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

// A link that the other user made: the name Link leading to Target.
void PlantLink(const std::string& target, const std::string& link, uid_t owner = kOtherUid) {
  std::filesystem::create_symlink(target, link);
  ::lchown(link.c_str(), owner, kOtherGid);
}

// The hidden files of a download in Folder.
std::set<std::string> HiddenIn(const std::string& folder) {
  std::set<std::string> hidden;
  for (const std::string& name : Entries(folder)) {
    if (name.find(".zavli-") != std::string::npos) hidden.insert(name);
  }
  return hidden;
}

class SharedFolder : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  SharedFolder() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
    // Everyone may reach the binary and work/, as in a real installation.
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(Work().c_str(), 0755);
  }

  // A folder in work/ as /tmp is: sticky, writable by everyone, root's.
  std::string DropFolder(const std::string& name = "drop", uid_t owner = 0) {
    const std::string folder = Work() + "/" + name;
    std::filesystem::create_directory(folder);
    ::chown(folder.c_str(), owner, owner == 0 ? 0 : kOtherGid);
    ::chmod(folder.c_str(), 01777);
    return folder;
  }

  // A binary get of /remote.bin into Local (relative to work/): no log,
  // headless, close when done, passive, result file on.
  static std::vector<std::string> Get(int port, const std::string& local, bool log = false) {
    return {"shared", "127.0.0.1:" + std::to_string(port), "user", "secret", "/", "remote.bin", local, "get", "1",
            log ? "1" : "0", "0", "1", "1", "1"};
  }
  static std::string Nobody() { return std::to_string(fixtures::RefusedLoopbackPort()); }

  // A run of Args (as Get makes them) against a port nothing listens on:
  // it must fail before it connects (else with 10061), with "550 Unable to
  // open local file LOCAL: Reason" told as a refusal is.
  ChildResult ExpectRefusedBeforeConnecting(std::vector<std::string> args, const std::string& reason) {
    const std::string port = Nobody();
    args[1] = "127.0.0.1:" + port;
    const ChildResult result = RunTool(args);
    const std::string text = "550 Unable to open local file " + args[6] + ": " + reason;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("\n! " + text + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "zavli_ftp: " + args[7] + " 127.0.0.1:" + port + "/remote.bin failed: " + text + "\n");
    EXPECT_EQ(ReadFile(ResultFile()), "550");
    return result;
  }
};

// In a sticky folder that everyone may write, a link is followed only when
// it is the run's own or the folder owner's, whatever fs.protected_symlinks
// says; another user's link, at the target or on the way to it, refuses the
// run before it connects (nothing listens there: a run that connected would
// fail with 10061), and nothing is written anywhere.
TEST_F(SharedFolder, ALinkIsFollowedOnlyWhereTheStickyFolderRuleAllowsIt) {
  const std::string rootOnly = Work() + "/root-only";
  std::filesystem::create_directory(rootOnly);
  const std::string victim = rootOnly + "/victim";
  const struct {
    const char* what;
    std::function<void(const std::string& drop)> plant;
    std::string local;        // the target, from work/
    std::string refusedLink;  // empty: the link is followed
  } cases[] = {
      {"another user's link to a file", [&](const std::string& drop) { PlantLink(victim, drop + "/local.bin"); },
       "drop/local.bin", "drop/local.bin"},
      {"another user's link to a name that is not there yet",
       [&](const std::string& drop) { PlantLink(rootOnly + "/made", drop + "/local.bin"); }, "drop/local.bin",
       "drop/local.bin"},
      {"another user's link to a folder on the way", [&](const std::string& drop) { PlantLink(rootOnly, drop + "/d"); },
       "drop/d/victim", "drop/d"},
      {"the run's own link", [&](const std::string& drop) { PlantLink(victim, drop + "/local.bin", 0); },
       "drop/local.bin", ""},
      {"the folder owner's link", [&](const std::string& drop) { PlantLink(victim, drop + "/local.bin"); },
       "owned/local.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Work() + "/drop");
    std::filesystem::remove_all(Work() + "/owned");
    const std::string drop = c.local.rfind("owned/", 0) == 0 ? DropFolder("owned", kOtherUid) : DropFolder();
    WriteFile(victim, kOld);
    std::filesystem::remove(rootOnly + "/made");
    c.plant(drop);
    const std::set<std::string> before = Entries(drop);
    if (!c.refusedLink.empty()) {
      ExpectRefusedBeforeConnecting(Get(0, c.local), "not following " + c.refusedLink + kLinkRefused);
    } else {
      ScriptedPeer peer(Deliver("fresh"));
      const ChildResult result = RunTool(Get(peer.Port(), c.local));
      EXPECT_EQ(peer.Finish(), "") << result.out;
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_TRUE(std::filesystem::is_symlink(drop + "/local.bin"));
    }
    EXPECT_EQ(ReadFile(victim), c.refusedLink.empty() ? "fresh" : kOld);
    EXPECT_FALSE(std::filesystem::exists(rootOnly + "/made"));
    EXPECT_EQ(Entries(drop), before);
    EXPECT_EQ(HiddenIn(rootOnly), std::set<std::string>{});
  }
}

// An upload's local file is found under the same rule: another user's link
// in a sticky folder that everyone may write, at the file or on the way to
// it, refuses the run before it connects and nothing is read through it (a
// root job would otherwise send the root-only file it points at); the run's
// own link is followed, and the file sent is the one it leads to.
TEST_F(SharedFolder, AnUploadFollowsALinkOnlyWhereTheStickyFolderRuleAllowsIt) {
  const std::string rootOnly = Work() + "/root-only";
  std::filesystem::create_directory(rootOnly);
  ::chmod(rootOnly.c_str(), 0700);
  const std::string secret = rootOnly + "/shadow";
  const std::string kSecret = "root:$6$not-for-the-server\n";
  WriteFile(secret, kSecret);
  ::chmod(secret.c_str(), 0600);
  const struct {
    const char* what;
    std::string target;       // of the link
    std::string link;         // planted, from work/
    uid_t owner;
    std::string local;        // parameter 7, from work/
    std::string refusedLink;  // empty: the link is followed
  } cases[] = {
      {"another user's link to the file", secret, "drop/report.csv", kOtherUid, "drop/report.csv", "drop/report.csv"},
      {"another user's link to a folder on the way", rootOnly, "drop/d", kOtherUid, "drop/d/shadow", "drop/d"},
      {"the run's own link", secret, "drop/report.csv", 0, "drop/report.csv", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Work() + "/drop");
    DropFolder();
    PlantLink(c.target, Work() + "/" + c.link, c.owner);
    std::vector<std::string> args = Get(0, c.local);
    args[7] = "put";
    if (!c.refusedLink.empty()) {
      const ChildResult result =
          ExpectRefusedBeforeConnecting(args, "not following " + c.refusedLink + kLinkRefused);
      EXPECT_EQ(result.out.find(kSecret.substr(0, 8)), std::string::npos);
    } else {
      std::string received;
      ScriptedPeer peer([&received](ScriptedPeer& s) {
        const int data = testing::UpToTransfer(s, "/", "STOR remote.bin");
        s.Send("150 Ok to send data.\r\n");
        received = s.ReadDataToEnd(data);
        s.CloseData(data);
        s.Send("226 Transfer complete.\r\n");
        s.Expect("QUIT");
        s.Send("221 Goodbye.\r\n");
      });
      args[1] = "127.0.0.1:" + std::to_string(peer.Port());
      const ChildResult result = RunTool(args);
      EXPECT_EQ(peer.Finish(), "") << result.out;
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(received, kSecret);
    }
    EXPECT_EQ(ReadFile(secret), kSecret);
  }
}

// An upload's file that is not there yet when the run starts is looked for
// again when its transfer starts, under the same rule: made meanwhile (the
// job that writes it was late), it is sent; still missing, the transfer
// fails with 426 before its STOR, as one that cannot open its file.
TEST_F(SharedFolder, AnUploadsFileIsLookedForAgainWhenItsTransferStarts) {
  for (const bool madeMeanwhile : {true, false}) {
    SCOPED_TRACE(madeMeanwhile ? "made meanwhile" : "still missing");
    std::filesystem::remove_all(Work() + "/drop");
    const std::string drop = DropFolder();
    std::string received;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      testing::UpToPassword(s);
      if (madeMeanwhile) WriteFile(drop + "/late.csv", "late,but,here\n");
      s.Send("230 in\r\n");
      s.Expect("CWD /");
      s.Send("250 ok\r\n");
      s.Expect("TYPE I");
      s.Send("200 type\r\n");
      if (!madeMeanwhile) return s.ExpectClosed();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      const int data = s.AcceptData();
      s.Expect("STOR remote.bin");
      received = s.ReceiveAndQuit(data, "150 Ok to send data.");
    });
    std::vector<std::string> args = Get(peer.Port(), "drop/late.csv");
    args[7] = "put";
    const ChildResult result = RunTool(args);
    EXPECT_EQ(peer.Finish(), "") << result.out;
    if (madeMeanwhile) {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(received, "late,but,here\n");
    } else {
      const std::string text = "426 Unable to open local file drop/late.csv: No such file or directory";
      EXPECT_EQ(result.status, 1) << result.out << result.err;
      EXPECT_NE(result.out.find("\n! " + text + "\n"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("\nError = 426 (" + text + ")\n36\n"), std::string::npos) << result.out;
      EXPECT_EQ(ReadFile(ResultFile()), "426");
    }
  }
}

// A file or FIFO another user made at the target's name in a sticky folder
// that everyone may write, before the run, refuses it before it connects,
// whatever fs.protected_regular and fs.protected_fifos say: his 0666 file
// would otherwise give root's download his owner and mode, and his FIFO
// would take the download itself (or hold the run at its open). A file of
// the folder's owner is written as any other.
TEST_F(SharedFolder, AFileAnotherUserMadeAtTheTargetRefusesTheRun) {
  const struct {
    const char* what;
    const char* folder;
    bool fifo;
    bool refused;
  } cases[] = {
      {"another user's file", "drop", false, true},
      {"another user's FIFO", "drop", true, true},
      {"the folder owner's file", "owned", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Work() + "/" + c.folder);
    const std::string drop = DropFolder(c.folder, std::string(c.folder) == "owned" ? kOtherUid : 0);
    const std::string local = std::string(c.folder) + "/local.bin";
    const std::string planted = drop + "/local.bin";
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
    } else {
      WriteFile(planted, kOld);
    }
    ::chown(planted.c_str(), kOtherUid, kOtherGid);
    ::chmod(planted.c_str(), 0666);
    if (c.refused) {
      ExpectRefusedBeforeConnecting(Get(0, local), "not writing into " + local +
                                                       ": a file of another user in a sticky folder others may write");
      if (!c.fifo) {
        EXPECT_EQ(ReadFile(planted), kOld);
      }
    } else {
      ScriptedPeer peer(Deliver("fresh"));
      const ChildResult result = RunTool(Get(peer.Port(), local));
      EXPECT_EQ(peer.Finish(), "") << result.out;
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(ReadFile(planted), "fresh");
    }
    EXPECT_EQ(StatOf(planted).st_uid, kOtherUid);
    EXPECT_EQ(ModeOf(planted), 0666u);
    EXPECT_EQ(Entries(drop), std::set<std::string>{"local.bin"});
  }
}

// A name taken over while the download runs is not replaced: a file made at
// a new target's name, or another file renamed over the old one, fails the
// run with 550 and stays the other user's; the hidden file goes.
TEST_F(SharedFolder, ANameTakenOverDuringTheTransferIsNotReplaced) {
  const struct {
    const char* what;
    const char* local;
    bool oldFile;
  } cases[] = {{"a file made at a new target's name", "new.bin", false},
               {"another file renamed over the old one", "local.bin", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Work() + "/shared");
    // Writable by everyone and not sticky (a group folder): others may
    // rename over any name in it.
    const std::string folder = Work() + "/shared";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    const std::string target = folder + "/" + c.local;
    if (c.oldFile) WriteFile(target, kOld);
    ScriptedPeer peer(DeliverWith([&] {
      const std::string planted = folder + "/planted";
      WriteFile(planted, "planted");
      ::chown(planted.c_str(), kOtherUid, kOtherGid);
      ::chmod(planted.c_str(), 0666);
      std::filesystem::rename(planted, target);
    }));
    const ChildResult result = RunTool(Get(peer.Port(), std::string("shared/") + c.local));
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(std::string("\n! 550 Cannot replace shared/") + c.local +
                              ": the target changed during the transfer\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(ReadFile(ResultFile()), "550");
    EXPECT_EQ(ReadFile(target), "planted");
    EXPECT_EQ(StatOf(target).st_uid, kOtherUid);
    EXPECT_EQ(ModeOf(target), 0666u);
    EXPECT_EQ(Entries(folder), std::set<std::string>{c.local});
  }
}

// A POSIX ACL as the kernel stores it: user rw, user 4242 r, group r, mask r,
// others nothing.
std::string SampleAcl() {
  std::string blob;
  const auto put32 = [&](uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  const auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    blob.append(reinterpret_cast<const char*>(&tag), 2);
    blob.append(reinterpret_cast<const char*>(&perm), 2);
    put32(id);
  };
  put32(2);
  entry(0x01, 6, UINT32_MAX);
  entry(0x02, 4, 4242);
  entry(0x04, 4, UINT32_MAX);
  entry(0x10, 4, UINT32_MAX);
  entry(0x20, 0, UINT32_MAX);
  return blob;
}

std::string AttributeOf(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// The old file keeps what it is besides its bytes: its owner, group and
// permission bits, its extended attributes and ACL, all taken from the file
// opened at the start; and a file with a second hard link keeps it, both
// names seeing the new bytes.
TEST_F(SharedFolder, TheOldFileKeepsWhatItIsBesidesItsBytes) {
  const std::string bytes(70000, 'n');
  const std::string local = Work() + "/local.bin";
  WriteFile(local, kOld);
  ::chown(local.c_str(), kOtherUid, kOtherGid);
  ::chmod(local.c_str(), 0640);
  if (::setxattr(local.c_str(), "user.origin", "nightly", 7, 0) != 0) GTEST_SKIP() << "no user.* attributes here";
  const std::string acl = SampleAcl();
  const bool withAcl = ::setxattr(local.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  {
    ScriptedPeer peer(Deliver(bytes));
    const ChildResult result = RunTool(Get(peer.Port(), "local.bin"));
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("\n! The new"), std::string::npos) << "every attribute came over: " << result.out;
  }
  EXPECT_TRUE(ReadFile(local) == bytes);
  EXPECT_EQ(StatOf(local).st_uid, kOtherUid);
  EXPECT_EQ(StatOf(local).st_gid, kOtherGid);
  EXPECT_EQ(ModeOf(local), 0640u);
  EXPECT_EQ(AttributeOf(local, "user.origin"), "nightly");
  if (withAcl) {
    EXPECT_TRUE(AttributeOf(local, "system.posix_acl_access") == acl);
  }
  EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});

  const std::string alias = Work() + "/alias.bin";
  std::filesystem::create_hard_link(local, alias);
  const ino_t inode = StatOf(local).st_ino;
  {
    ScriptedPeer peer(Deliver("fresh"));
    const ChildResult result = RunTool(Get(peer.Port(), "local.bin"));
    EXPECT_EQ(peer.Finish(), "") << result.out;
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  }
  EXPECT_EQ(ReadFile(local), "fresh");
  EXPECT_EQ(ReadFile(alias), "fresh");
  EXPECT_EQ(StatOf(local).st_ino, inode);
  EXPECT_EQ(StatOf(local).st_nlink, 2u);
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"alias.bin", "local.bin"}));
}

// A run that may write another user's file but not give a file away (not
// root: a colleague's job in a group folder) keeps the file his all the
// same: once whole, the download is copied into it, so that its owner,
// group, mode and inode stay; before, the file went to the run's user.
TEST_F(SharedFolder, AFileTheRunCannotGiveAwayKeepsItsOwner) {
  const std::vector<std::string> wrapper = AsOtherUser();
  if (wrapper.empty()) GTEST_SKIP() << "cannot run as another user here";
  const std::string folder = Work() + "/group";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  const std::string local = folder + "/local.bin";
  constexpr uid_t kColleague = 4242;
  WriteFile(local, kOld);
  ::chown(local.c_str(), kColleague, kColleague);
  ::chmod(local.c_str(), 0666);
  const ino_t inode = StatOf(local).st_ino;
  ScriptedPeer peer(Deliver("fresh"));
  std::vector<std::string> args = Get(peer.Port(), "group/local.bin");
  args.back() = "0";
  RunningTool tool(*this, args, {}, wrapper);
  ASSERT_TRUE(tool.Ended(10000)) << tool.Out();
  EXPECT_EQ(peer.Finish(), "") << tool.Out();
  EXPECT_EQ(tool.ExitStatus(), 0) << tool.Out() << tool.Err();
  EXPECT_EQ(ReadFile(local), "fresh");
  EXPECT_EQ(StatOf(local).st_uid, kColleague);
  EXPECT_EQ(StatOf(local).st_gid, kColleague);
  EXPECT_EQ(ModeOf(local), 0666u);
  EXPECT_EQ(StatOf(local).st_ino, inode);
  EXPECT_EQ(Entries(folder), std::set<std::string>{"local.bin"});
}

// Another program that holds a lock on the target (flock, as scripts take
// it) refuses the run before it connects; the file stays whole.
TEST_F(SharedFolder, ALockHeldByAnotherProgramRefusesTheRun) {
  const std::string local = Work() + "/local.bin";
  WriteFile(local, kOld);
  const int held = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  std::vector<std::string> args = Get(0, "local.bin");
  args[1] = "127.0.0.1:" + Nobody();
  const ChildResult result = RunTool(args);
  ::close(held);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("\n! 550 Unable to open local file local.bin: The file is in use by another process\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(ReadFile(ResultFile()), "550");
  EXPECT_EQ(ReadFile(local), kOld);
  EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});
}

// A file-size limit (ulimit -f, systemd's LimitFSIZE) makes the write past it
// fail as a full disk would: 550 with the report, the old file kept, the
// hidden file gone; SIGXFSZ does not kill the run.
TEST_F(SharedFolder, AFileSizeLimitFailsTheDownloadLikeAFullDisk) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  WriteFile(Work() + "/local.bin", kOld);
  ScriptedPeer peer([](ScriptedPeer& s) {
    const int data = UpToRetr(s);
    s.Send("150 Opening BINARY mode data connection for remote.bin (300000 bytes).\r\n");
    s.SendData(data, std::string(300000, 'b'));
    s.CloseData(data);
    s.Send("226 Transfer complete.\r\n");
    s.ExpectClosed();
  });
  RunningTool tool(*this, Get(peer.Port(), "local.bin"), {}, {"/usr/bin/prlimit", "--fsize=65536", "--"});
  ASSERT_TRUE(tool.Ended(15000)) << tool.Out();
  EXPECT_EQ(peer.Finish(), "") << tool.Out();
  EXPECT_EQ(tool.ExitStatus(), 1) << "wait status " << tool.Status() << "\n" << tool.Out() << tool.Err();
  EXPECT_NE(tool.Out().find("\nError = 550 (550 Error writing local file"), std::string::npos) << tool.Out();
  EXPECT_EQ(ReadFile(ResultFile()), "550");
  EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
  EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"});
}

// A crash takes the hidden file with it from the signal handler, and the
// process still dies of that signal (a sanitizer's own handler, when there
// is one, reports it instead); the old file stays.
TEST_F(SharedFolder, ACrashRemovesTheHiddenFile) {
  for (const int signal : {SIGSEGV, SIGBUS, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::remove_all(Work());
    std::filesystem::create_directory(Work());
    WriteFile(Work() + "/local.bin", kOld);
    std::atomic<bool> sending{false};
    ScriptedPeer peer(Stall(sending));
    RunningTool tool(*this, Get(peer.Port(), "local.bin"), {{"ASAN_OPTIONS", "abort_on_error=0"}});
    ASSERT_TRUE(testing::WaitFor(sending)) << tool.Out();
    ASSERT_EQ(HiddenIn(Work()).size(), 1u);
    tool.Signal(signal);
    ASSERT_TRUE(tool.Ended(10000)) << tool.Out();
    peer.Finish();
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_FALSE(WIFEXITED(tool.Status()) && WEXITSTATUS(tool.Status()) == 0) << tool.Status();
#else
    EXPECT_TRUE(WIFSIGNALED(tool.Status()) && WTERMSIG(tool.Status()) == signal) << tool.Status();
#endif
    EXPECT_EQ(ReadFile(Work() + "/local.bin"), kOld);
    EXPECT_EQ(Entries(Work()), std::set<std::string>{"local.bin"}) << "no hidden file, no core";
  }
}

// No core dump holds the password: the process is not dumpable (its /proc
// files are root's though it runs as another user, and no process of that
// user may read its memory) and allows no core file; a crash with an
// unlimited core size leaves none.
TEST_F(SharedFolder, NoCoreDumpHoldsThePassword) {
  std::vector<std::string> wrapper = AsOtherUser();
  if (wrapper.empty()) GTEST_SKIP() << "cannot run as another user here";
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  for (const char* part : {"/usr/bin/prlimit", "--core=unlimited", "--"}) wrapper.emplace_back(part);
  ::chown(Work().c_str(), kOtherUid, kOtherGid);
  const std::string password = "Zq9SecretPW";
  std::atomic<bool> holds{false};
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Send("220 scripted\r\n");
    s.Expect("USER user");
    s.Send("331 password\r\n");
    s.Expect("PASS " + password);
    holds = true;
    s.ExpectClosed();
  });
  std::vector<std::string> args = Get(peer.Port(), "local.bin");
  args[3] = password;
  args.back() = "0";
  RunningTool tool(*this, args, {}, wrapper);
  ASSERT_TRUE(testing::WaitFor(holds)) << tool.Out() << tool.Err();
  const std::string proc = "/proc/" + std::to_string(tool.Pid());
  EXPECT_EQ(StatOf(proc + "/status").st_uid, 0u) << "a dumpable process's /proc files are its user's";
  EXPECT_NE(ReadFile(proc + "/limits").find("\nMax core file size        0                    0 "),
            std::string::npos)
      << ReadFile(proc + "/limits");
  tool.Signal(SIGSEGV);
  ASSERT_TRUE(tool.Ended(10000));
  peer.Finish();
  EXPECT_FALSE(WIFSIGNALED(tool.Status()) && WCOREDUMP(tool.Status())) << "a core was dumped";
  for (const std::string& name : Entries(Work())) {
    EXPECT_NE(name.rfind("core", 0), 0u) << name << " holds the password: "
                                          << (ReadFile(Work() + "/" + name).find(password) != std::string::npos);
  }
}

// The result file is always the run's own: one that another user made in a
// shared folder is replaced (so he cannot turn 530 into 0 afterwards), and a
// link of his there refuses the run before anything is touched.
TEST_F(SharedFolder, TheResultFileIsAlwaysTheRunsOwn) {
  const std::string drop = DropFolder();
  const std::string result = drop + "/nightly.result";
  const std::string port = Nobody();
  std::vector<std::string> args = Get(0, "local.bin");
  args[1] = "127.0.0.1:" + port;

  WriteFile(result, "0");
  ::chown(result.c_str(), kOtherUid, kOtherGid);
  ::chmod(result.c_str(), 0666);
  // A second name keeps the planted file (and its inode) alive.
  const std::string kept = Work() + "/planted";
  std::filesystem::create_hard_link(result, kept);
  ChildResult run = RunTool(args, {{"ZAVLI_FTP_RESULT_FILE", result}});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(ReadFile(result), "10061");
  EXPECT_EQ(StatOf(result).st_uid, 0u);
  EXPECT_NE(StatOf(result).st_ino, StatOf(kept).st_ino);
  EXPECT_EQ(ReadFile(kept), "0") << "the other user's file was written, not replaced";
  EXPECT_EQ(Entries(drop), std::set<std::string>{"nightly.result"});
  std::filesystem::remove(kept);

  std::filesystem::remove(result);
  const std::string victim = Work() + "/victim";
  WriteFile(victim, kOld);
  PlantLink(victim, result);
  run = RunTool(args, {{"ZAVLI_FTP_RESULT_FILE", result}});
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "zavli_ftp: ZAVLI_FTP_RESULT_FILE \"" + result + "\" cannot be replaced: not following " +
                         result + kLinkRefused + "\n");
  EXPECT_EQ(ReadFile(victim), kOld);
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"drop", "victim"}));

  // The run's report under the same rule.
  const std::string report = drop + "/nightly.json";
  PlantLink(victim, report);
  run = RunTool(args, {{"ZAVLI_FTP_REPORT_FILE", report}});
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_EQ(run.err, "zavli_ftp: ZAVLI_FTP_REPORT_FILE \"" + report + "\" cannot be replaced: not following " +
                         report + kLinkRefused + "\n");
  EXPECT_EQ(ReadFile(victim), kOld);
  std::filesystem::remove(report);
  WriteFile(report, "{\"state\":\"done\",\"result\":0}\n");
  ::chown(report.c_str(), kOtherUid, kOtherGid);
  ::chmod(report.c_str(), 0666);
  run = RunTool(args, {{"ZAVLI_FTP_REPORT_FILE", report}});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(StatOf(report).st_uid, 0u);
  EXPECT_NE(ReadFile(report).find("\"result\":10061,"), std::string::npos) << ReadFile(report);

  // A run that is not root may not replace a third user's file in a sticky
  // folder: whatever he left there would be read as its result, so the run
  // is refused before anything is touched.
  const std::vector<std::string> wrapper = AsOtherUser();
  if (wrapper.empty()) return;
  std::filesystem::remove(result);
  WriteFile(result, "0");
  ::chown(result.c_str(), 4242, 4242);
  ::chmod(result.c_str(), 0666);
  RunningTool tool(*this, args, {{"ZAVLI_FTP_RESULT_FILE", result}}, wrapper);
  ASSERT_TRUE(tool.Ended(10000)) << tool.Out();
  EXPECT_EQ(tool.ExitStatus(), 2) << tool.Out() << tool.Err();
  EXPECT_EQ(tool.Out(), "");
  EXPECT_EQ(tool.Err(), "zavli_ftp: ZAVLI_FTP_RESULT_FILE \"" + result +
                            "\" cannot be replaced: another user's file in a sticky folder\n");
  EXPECT_EQ(ReadFile(result), "0");
}

// The log under the same rule: a link another user planted at zavli_ftp.log
// in a shared current folder is not followed, nor is a file of his there
// written into; the run says once that it cannot write the log, and goes on.
TEST_F(SharedFolder, ALogThatCannotBeOpenedIsToldOnceAndTheRunGoesOn) {
  const std::string victim = Work() + "/victim";
  const struct {
    const char* what;
    std::function<void(const std::string& log)> plant;
    std::string reason;
    std::string untouched;  // the file that must keep kOld
  } cases[] = {
      {"his link", [&](const std::string& log) { PlantLink(victim, log); },
       "not following zavli_ftp.log" + kLinkRefused, victim},
      {"his file",
       [&](const std::string& log) {
         WriteFile(log, kOld);
         ::chown(log.c_str(), kOtherUid, kOtherGid);
         ::chmod(log.c_str(), 0666);
       },
       "not writing into zavli_ftp.log: a file of another user in a sticky folder others may write",
       Work() + "/drop/zavli_ftp.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Work() + "/drop");
    const std::string drop = DropFolder();
    WriteFile(victim, kOld);
    c.plant(drop + "/zavli_ftp.log");
    ScriptedPeer peer(Deliver("fresh"));
    RunningTool tool(*this, Get(peer.Port(), "local.bin", true), {},
                     {"/bin/sh", "-c", "cd drop && exec \"$@\"", "sh"});
    ASSERT_TRUE(tool.Ended(10000)) << tool.Out();
    EXPECT_EQ(peer.Finish(), "") << tool.Out();
    EXPECT_EQ(tool.ExitStatus(), 0) << tool.Out() << tool.Err();
    EXPECT_EQ(tool.Err(), "zavli_ftp: cannot write the log zavli_ftp.log: " + c.reason + "\n");
    EXPECT_EQ(ReadFile(c.untouched), kOld);
    EXPECT_EQ(ReadFile(drop + "/local.bin"), "fresh");
  }
}

// Installed where the run may not write (/usr/bin), the result goes to the
// user's state folder instead, without a word: $XDG_STATE_HOME/zavli_ftp, by
// default ~/.local/state/zavli_ftp, every folder it makes there 0700.
TEST_F(SharedFolder, TheResultGoesToTheStateFolderWhenTheExecutablesFolderIsClosed) {
  const std::vector<std::string> wrapper = AsOtherUser();
  if (wrapper.empty()) GTEST_SKIP() << "cannot run as another user here";
  const std::string home = Work() + "/home";
  std::filesystem::create_directory(home);
  ::chown(home.c_str(), kOtherUid, kOtherGid);
  const std::string port = Nobody();
  std::vector<std::string> args = Get(0, home + "/local.bin");
  args[1] = "127.0.0.1:" + port;
  const struct {
    const char* what;
    ChildEnvironment env;
    std::string file;
    std::vector<std::string> made;  // the folders the run makes
  } cases[] = {
      {"the default", {{"HOME", home}}, home + "/.local/state/zavli_ftp/errors.txt",
       {home + "/.local", home + "/.local/state", home + "/.local/state/zavli_ftp"}},
      {"XDG_STATE_HOME", {{"HOME", home}, {"XDG_STATE_HOME", home + "/state"}}, home + "/state/zavli_ftp/errors.txt",
       {home + "/state", home + "/state/zavli_ftp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunningTool tool(*this, args, c.env, wrapper);
    ASSERT_TRUE(tool.Ended(10000)) << tool.Out();
    EXPECT_EQ(tool.ExitStatus(), 1) << tool.Out() << tool.Err();
    EXPECT_EQ(tool.Err(), "zavli_ftp: get 127.0.0.1:" + port +
                              "/remote.bin failed: 10061 Connection refused (Winsock error #10061)\n");
    EXPECT_EQ(ReadFile(c.file), "10061");
    for (const std::string& folder : c.made) EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    EXPECT_FALSE(std::filesystem::exists(ResultFile()));
  }
}

// A hidden file that cannot be removed (its folder made read-only during the
// transfer) is named: in a "! " line, in the failure text and so in the line
// on standard error.
TEST_F(SharedFolder, AHiddenFileThatCannotBeRemovedIsNamed) {
  const std::vector<std::string> wrapper = AsOtherUser();
  if (wrapper.empty()) GTEST_SKIP() << "cannot run as another user here";
  const std::string folder = Work() + "/own";
  std::filesystem::create_directory(folder);
  WriteFile(folder + "/local.bin", kOld);
  for (const std::string& path : {folder, folder + "/local.bin"}) ::chown(path.c_str(), kOtherUid, kOtherGid);
  ScriptedPeer peer(DeliverWith([&] { ::chmod(folder.c_str(), 0555); }));
  std::vector<std::string> args = Get(peer.Port(), "own/local.bin");
  args.back() = "0";
  RunningTool tool(*this, args, {}, wrapper);
  ASSERT_TRUE(tool.Ended(10000)) << tool.Out();
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(peer.Finish(), "") << tool.Out();
  EXPECT_EQ(tool.ExitStatus(), 1) << tool.Out() << tool.Err();
  const std::set<std::string> left = HiddenIn(folder);
  ASSERT_EQ(left.size(), 1u) << tool.Out();
  const std::string hidden = "own/" + *left.begin();
  EXPECT_NE(tool.Out().find("\n! 550 Cannot replace own/local.bin: Permission denied\n"), std::string::npos)
      << tool.Out();
  EXPECT_NE(tool.Out().find("\n! The hidden file " + hidden + " could not be removed: Permission denied\n"),
            std::string::npos)
      << tool.Out();
  EXPECT_EQ(tool.Err(), "zavli_ftp: get 127.0.0.1:" + std::to_string(peer.Port()) +
                            "/remote.bin failed: 550 Cannot replace own/local.bin: Permission denied (the hidden file " +
                            hidden + " is left behind)\n");
  EXPECT_EQ(ReadFile(folder + "/local.bin"), kOld);
}

}  // namespace
}  // namespace zavli
