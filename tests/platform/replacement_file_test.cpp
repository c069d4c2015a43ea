// Where a path leads under the sticky-folder link rule, and the one way a
// file is replaced: a hidden file beside the name, committed by rename with
// the check asked for, or discarded; the signal handlers' list removes it.
#include "platform/rtl/replacement_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/rtl/file_attributes.h"
#include "platform/rtl/path_place.h"
#include "platform/rtl/temporary_files.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::set<std::string> Entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  std::string In(const std::string& name) const { return dir.File(name); }
  TempDir dir;
};

// The walk ends at the folder of the last name, links taken in; a path that
// can name no file, a missing folder on the way, or links that loop are
// refused with their errno.
TEST_F(ReplacementFileTest, AWalkFindsTheLastNameAndItsFolder) {
  std::filesystem::create_directory(In("sub"));
  WriteFile(In("sub/file"), "x");
  std::filesystem::create_symlink("sub/file", In("relative"));
  std::filesystem::create_symlink(In("sub"), In("absolute-folder"));
  std::filesystem::create_symlink("loop", In("loop"));
  const struct {
    std::string path;
    bool found;
    std::string shownFolder;
    std::string name;
    bool exists;
    int error;
  } cases[] = {
      {In("sub/file"), true, In("sub/"), "file", true, 0},
      {In("relative"), true, dir.Path().string() + "/sub/", "file", true, 0},
      {In("absolute-folder/new"), true, In("sub/"), "new", false, 0},
      {In("sub/../sub/file"), true, In("sub/../sub/"), "file", true, 0},
      {In("missing/file"), false, "", "", false, ENOENT},
      {In("sub/file/more"), false, "", "", false, ENOTDIR},
      {In("sub/"), false, "", "", false, EISDIR},
      {In("sub/.."), false, "", "", false, EISDIR},
      {In("loop"), false, "", "", false, ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TPathPlace place;
    ASSERT_EQ(FindPathPlace(c.path, place), c.found) << PlaceFailureText(place);
    if (!c.found) {
      EXPECT_EQ(place.Error, c.error) << PlaceFailureText(place);
      continue;
    }
    EXPECT_EQ(place.ShownFolder, c.shownFolder);
    EXPECT_EQ(place.Name, c.name);
    EXPECT_EQ(place.Exists, c.exists);
    EXPECT_FALSE(place.InProc);
  }
  // /proc names descriptors: the kernel follows the rest.
  TPathPlace place;
  ASSERT_TRUE(FindPathPlace("/dev/stdout", place));
  EXPECT_TRUE(place.InProc);
  EXPECT_EQ(place.Name, "self/fd/1");
}

// In a sticky folder others may write, only the links of the user running
// the program and of the folder's owner are followed.
TEST_F(ReplacementFileTest, ALinkInAStickyFolderIsFollowedOnlyForItsOwnerOrTheFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give links to other users";
  const uid_t other = 61919;
  WriteFile(In("victim"), "x");
  const struct {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  } cases[] = {
      {"another user's, sticky and world-writable", 01777, 0, other, false},
      {"the program's own", 01777, 0, 0, true},
      {"the folder owner's", 01777, other, other, true},
      {"another user's, not sticky", 0777, 0, other, true},
      {"another user's, sticky but not world-writable", 01770, 0, other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(In("drop"));
    std::filesystem::create_directory(In("drop"));
    ::chown(In("drop").c_str(), c.folderOwner, 0);
    ::chmod(In("drop").c_str(), c.folderMode);
    std::filesystem::create_symlink(In("victim"), In("drop/link"));
    ::lchown(In("drop/link").c_str(), c.linkOwner, 0);
    TPathPlace place;
    EXPECT_EQ(FindPathPlace(In("drop/link"), place), c.followed);
    if (c.followed) {
      EXPECT_EQ(place.Shown(), In("victim"));
    } else {
      EXPECT_EQ(PlaceFailureText(place),
                "not following " + In("drop/link") + ": a link of another user in a sticky folder others may write");
    }
  }
}

// A commit puts the new file at the name only where the check allows it;
// otherwise the name keeps what it holds and Discard removes the file.
TEST_F(ReplacementFileTest, ACommitReplacesOnlyWhatItWasAllowedTo) {
  using TOverwrite = TReplacementFile::TOverwrite;
  using TCommit = TReplacementFile::TCommit;
  const struct {
    const char* what;
    bool oldFile;
    TOverwrite overwrite;
    bool takenOver;  // another file put at the name after Create
    TCommit result;
    std::string after;
  } cases[] = {
      {"a free name", false, TOverwrite::kNothing, false, TCommit::kDone, "new"},
      {"a name taken meanwhile", false, TOverwrite::kNothing, true, TCommit::kChanged, "other"},
      {"the same old file", true, TOverwrite::kSameFile, false, TCommit::kDone, "new"},
      {"an old file swapped meanwhile", true, TOverwrite::kSameFile, true, TCommit::kChanged, "other"},
      {"anything", true, TOverwrite::kAnything, true, TCommit::kDone, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(In("target"));
    if (c.oldFile) WriteFile(In("target"), "old");
    TPathPlace place;
    ASSERT_TRUE(FindPathPlace(In("target"), place));
    TReplacementFile file;
    int error = 0;
    ASSERT_TRUE(file.Create(place, 0644, error)) << error;
    EXPECT_EQ(file.Shown().rfind(dir.Path().string() + "/.target.zavli-", 0), 0u) << file.Shown();
    ASSERT_EQ(::write(file.Handle(), "new", 3), 3);
    if (c.takenOver) {
      WriteFile(In("other"), "other");
      std::filesystem::rename(In("other"), In("target"));
    }
    EXPECT_EQ(file.Commit(c.overwrite, &place.Entry, true, error), c.result);
    EXPECT_TRUE(file.Discard(error));
    EXPECT_EQ(ReadFile(In("target")), c.after);
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"target"});
  }
}

// A file on the list of temporaries goes when a handler empties it; one that
// was committed or discarded is off the list.
TEST_F(ReplacementFileTest, TheSignalHandlersListRemovesWhatIsNotYetCommitted) {
  TPathPlace place;
  ASSERT_TRUE(FindPathPlace(In("target"), place));
  TReplacementFile pending;
  TReplacementFile committed;
  int error = 0;
  ASSERT_TRUE(pending.Create(place, 0600, error));
  ASSERT_TRUE(committed.Create(place, 0600, error));
  ASSERT_EQ(committed.Commit(TReplacementFile::TOverwrite::kNothing, nullptr, false, error),
            TReplacementFile::TCommit::kDone);
  EXPECT_EQ(Entries(dir.Path()).size(), 2u);
  RemoveTemporaryFilesNow();
  EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"target"});
}

// The small files written whole: a regular file or nothing is replaced, the
// result is the program's own; anything else is refused untouched.
TEST_F(ReplacementFileTest, ReplaceFileWithWritesWholeFilesOnly) {
  std::string why;
  ASSERT_TRUE(ReplaceFileWith(In("result"), "426", 0666, why)) << why;
  ASSERT_TRUE(ReplaceFileWith(In("result"), "0", 0666, why)) << why;
  EXPECT_EQ(ReadFile(In("result")), "0");
  ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(In("folder"));
  for (const auto& [path, text] : {std::pair<std::string, std::string>{In("fifo"), "not a regular file (a FIFO)"},
                                   {In("folder"), "not a regular file (a folder)"},
                                   {"/dev/null", "not a regular file (a character device)"}}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(CheckReplaceable(path, why));
    EXPECT_EQ(why, text);
    EXPECT_FALSE(ReplaceFileWith(path, "0", 0666, why));
    EXPECT_EQ(why, text);
  }
  EXPECT_TRUE(CheckReplaceable(In("missing/result"), why)) << "the write will say why";
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"fifo", "folder", "result"}));
}

// A process that is not root may not give a new file another user's owner,
// nor a group it is not in: what could not be given is named, never left
// unsaid. Run in a child that drops to another uid.
TEST_F(ReplacementFileTest, AnOwnerOrGroupThatCannotBeGivenIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to another uid";
  ::chmod(dir.Path().c_str(), 0777);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(61919, 61919, 61919) != 0 ||
        ::setresuid(61919, 61919, 61919) != 0) {
      ::_exit(10);
    }
    const int from = ::open(In("old").c_str(), O_RDWR | O_CREAT | O_EXCL, 0640);
    const int to = ::open(In("new").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (from < 0 || to < 0) ::_exit(11);
    struct stat old {};
    ::fstat(from, &old);
    // Its own file of its own group: everything may be given.
    if (!MayGiveOwnerAndGroup(old) || TakeOverAttributes(to, from, old) != "") ::_exit(12);
    old.st_gid = 4242;
    if (MayGiveOwnerAndGroup(old) || TakeOverAttributes(to, from, old) != "group: Operation not permitted") {
      ::_exit(13);
    }
    old.st_uid = 4242;
    if (MayGiveOwnerAndGroup(old) || TakeOverAttributes(to, from, old) != "owner, group: Operation not permitted") {
      ::_exit(14);
    }
    struct stat now {};
    ::fstat(to, &now);
    ::_exit((now.st_mode & 0777) == 0640 ? 0 : 15);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setup, 11 open, 12 own file, 13 group, 14 owner, 15 mode";
}

}  // namespace
}  // namespace zavli
