// What a user installs: `cmake --install` into a DESTDIR and the Debian
// packages from `cpack -G DEB`, each checked for its files, a binary that
// runs, a manual page that renders without a warning and a development
// package that a program builds against.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/example_builds.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ChildResult;
using testing::RunChild;
using testing::TempDir;

const bool kSharedLibrary = ZAVLI_SHARED_LIBRARY != 0;
const std::string kSoname = "libzavli_ftp_client.so." ZAVLI_SOVERSION;

const std::string kVersionOutput = "zavli_ftp " ZAVLI_PROJECT_VERSION "\nZAVLI_FTP version 1.4b  12-09-2002\n";

// Every file (not folder) under root, as paths relative to it.
std::set<std::string> FilesUnder(const std::filesystem::path& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(entry.path().lexically_relative(root).string());
  }
  return files;
}

// Runs a tool of the build machine with a time limit fit for a loaded one.
ChildResult RunTool(const std::string& program, const std::vector<std::string>& args,
                const testing::ChildEnvironment& env = {}) {
  return RunChild(program, args, "/", 60000, env);
}

// man as a user would run it on the installed page, its warnings on; what it
// prints on standard error is what groff found wrong.
void ExpectManualRendersCleanly(const std::string& page) {
  const ChildResult man = RunTool(ZAVLI_MAN, {"--warnings", "-l", page}, {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.err, "");
  EXPECT_NE(man.out.find("zavli_ftp - transfer one file by FTP"), std::string::npos) << man.out;
  EXPECT_NE(man.out.find("zavli_ftp " ZAVLI_PROJECT_VERSION), std::string::npos) << "the version in the footer";
}

// groff warns of a table row that meets a page break in one place of the
// page cycle and not in another, so a page that renders cleanly today may
// not after an edit above it: the manual renders without a warning wherever
// its page breaks fall: the section of each table (and the whole text)
// shifted by every count of lines within a page of nroff's 66. (Blank
// lines at the top of a page are dropped, so a shift at the start alone
// does not move a table through every place; and a shift between a table
// and the paragraph break before it would hide a row that meets the page
// end at once.)
TEST(Manual, RendersCleanlyWhereverItsPagesBreak) {
  const std::string page = testing::ReadFile(ZAVLI_SOURCE_DIR "/docs/zavli_ftp.1.in");
  const std::string description = "\n.SH DESCRIPTION\n";
  std::vector<std::size_t> places = {page.find(description) + description.size()};
  ASSERT_NE(places.front(), std::string::npos + description.size());
  for (std::size_t at = page.find("\n.TS\n"); at != std::string::npos; at = page.find("\n.TS\n", at + 1)) {
    const std::size_t section = page.rfind("\n.SH ", at);
    places.push_back(page.find('\n', section + 1) + 1);
  }
  TempDir dir;
  const std::string shifted = dir.File("zavli_ftp.1");
  for (const std::size_t place : places) {
    std::string filler;
    for (int lines = 0; lines < 66; ++lines, filler += "filler\n.br\n") {
      std::string text = page;
      text.insert(place, filler);
      testing::WriteFile(shifted, text);
      const ChildResult man =
          RunTool(ZAVLI_MAN, {"--warnings", "-l", shifted}, {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
      EXPECT_EQ(man.err, "") << lines << " lines before offset " << place;
    }
  }
}

// The files of the FTP client library for programs that embed it, under
// the prefix; without the shared library itself (of the runtime package).
std::set<std::string> DevelopmentFiles(const std::string& prefix) {
  std::set<std::string> files;
  for (const char* header : {"ftp/ftp_cli.h", "ftp/ftp_client.h", "ftp/ftp_types.h", "ftp/reply_parser.h",
                             "ftp/line_end_converter.h", "ftp/rate_limiter.h", "ftp/transfer_digest.h",
                             "platform/loop/event_loop.h", "platform/loop/message_window.h",
                             "platform/vcl/component.h", "platform/vcl/exceptions.h", "platform/vcl/stream.h",
                             "platform/wsocket/wsocket.h"}) {
    files.insert(prefix + "include/zavli/" + header);
  }
  for (const std::string cmake : {"ZavliFtpConfig.cmake", "ZavliFtpConfigVersion.cmake", "ZavliFtpTargets.cmake",
                                  "ZavliFtpTargets-" ZAVLI_BUILD_CONFIG ".cmake"}) {
    files.insert(prefix + "lib/cmake/ZavliFtp/" + cmake);
  }
  files.insert(prefix + "lib/pkgconfig/zavli-ftp-client.pc");
  files.insert(prefix + (kSharedLibrary ? "lib/libzavli_ftp_client.so" : "lib/libzavli_ftp_client.a"));
  return files;
}

std::set<std::string> RuntimeFiles(const std::string& prefix) {
  if (!kSharedLibrary) return {};
  return {prefix + "lib/" + kSoname, prefix + "lib/libzavli_ftp_client.so." ZAVLI_PROJECT_VERSION};
}

TEST(Install, PutsTheToolItsManualAndTheLibraryUnderThePrefix) {
  TempDir destdir;
  const ChildResult install = RunTool(ZAVLI_CMAKE, {"--install", ZAVLI_BINARY_DIR, "--prefix", "/usr"},
                                  {{"DESTDIR", destdir.Path().string()}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  std::set<std::string> expected = {"usr/bin/zavli_ftp", "usr/share/man/man1/zavli_ftp.1.gz"};
  expected.merge(DevelopmentFiles("usr/"));
  expected.merge(RuntimeFiles("usr/"));
  EXPECT_EQ(FilesUnder(destdir.Path()), expected);

  const ChildResult version = RunTool(destdir.File("usr/bin/zavli_ftp"), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kVersionOutput);
  ExpectManualRendersCleanly(destdir.File("usr/share/man/man1/zavli_ftp.1.gz"));
}

std::string Field(const std::string& deb, const std::string& name) {
  const ChildResult field = RunTool(ZAVLI_DPKG_DEB, {"--field", deb, name});
  EXPECT_EQ(field.status, 0) << field.err;
  std::string value = field.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The names of the packages a Depends field lists, without versions.
std::set<std::string> DependedPackages(const std::string& depends) {
  std::set<std::string> names;
  const std::regex name(R"((?:^|,)\s*([a-z0-9][a-z0-9+.-]*))");
  for (auto it = std::sregex_iterator(depends.begin(), depends.end(), name); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

bool AnyNamesX(const std::set<std::string>& packages) {
  return std::any_of(packages.begin(), packages.end(), [](const std::string& package) {
    return package.rfind("libx", 0) == 0 || package.find("fltk") != std::string::npos;
  });
}

// The packages of one `cpack -G DEB` run, by package name.
class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    const ChildResult cpack =
        RunTool(ZAVLI_CPACK, {"-G", "DEB", "--config", std::string(ZAVLI_BINARY_DIR) + "/CPackConfig.cmake", "-B",
                              out_.Path().string()});
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    for (const auto& entry : std::filesystem::directory_iterator(out_.Path())) {
      if (entry.path().extension() == ".deb") debs_[Field(entry.path().string(), "Package")] = entry.path().string();
    }
    std::set<std::string> names;
    for (const auto& [name, deb] : debs_) names.insert(name);
    std::set<std::string> expected = {"zavli-ftp", "libzavli-ftp-client-dev"};
    if (kSharedLibrary) expected.insert(RuntimePackage());
    ASSERT_EQ(names, expected);
  }

  static std::string RuntimePackage() { return "libzavli-ftp-client" ZAVLI_SOVERSION; }

  // Checks the fields every package shares and returns its path.
  std::string Deb(const std::string& name) {
    const std::string deb = debs_.at(name);
    EXPECT_EQ(Field(deb, "Version"), ZAVLI_PROJECT_VERSION);
    EXPECT_EQ(std::filesystem::path(deb).filename().string(),
              name + "_" ZAVLI_PROJECT_VERSION "_" + Field(deb, "Architecture") + ".deb");
    EXPECT_TRUE(std::regex_match(Field(deb, "Maintainer"), std::regex(R"(.+ <[^ @]+@[^ @]+>)")))
        << Field(deb, "Maintainer");
    return deb;
  }

  // The listing's paths with their modes and owners (a link with its target).
  static std::set<std::string> Listed(const std::string& deb) {
    const ChildResult contents = RunTool(ZAVLI_DPKG_DEB, {"--contents", deb});
    EXPECT_EQ(contents.status, 0) << contents.err;
    std::set<std::string> listed;
    std::istringstream lines(contents.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string mode, owner, size, date, time, path, rest;
      fields >> mode >> owner >> size >> date >> time >> path;
      std::getline(fields, rest);
      listed.insert(mode + " " + owner + " " + path + rest);
    }
    return listed;
  }

  // Unpacks the packages into one root, as dpkg would install them.
  void Unpack(const std::vector<std::string>& names, const TempDir& root) {
    for (const std::string& name : names) {
      const ChildResult extract = RunTool(ZAVLI_DPKG_DEB, {"--extract", debs_.at(name), root.Path().string()});
      ASSERT_EQ(extract.status, 0) << extract.err;
    }
  }

  TempDir out_;
  std::map<std::string, std::string> debs_;
};

TEST_F(Package, HoldsTheToolAndItsManualWithTheLinkedLibrariesAsDependencies) {
  const std::string deb = Deb("zavli-ftp");
  EXPECT_EQ(Field(deb, "Section"), "net");
  EXPECT_NE(Field(deb, "Description").find("transfer one file by FTP"), std::string::npos);

  const std::set<std::string> depends = DependedPackages(Field(deb, "Depends"));
  // The shared library brings c-ares with it.
  for (const std::string& package :
       std::vector<std::string>{"libc6", kSharedLibrary ? RuntimePackage() : "libc-ares2", "libstdc++6"}) {
    EXPECT_TRUE(depends.count(package)) << package << " missing from " << Field(deb, "Depends");
  }
  EXPECT_EQ(AnyNamesX(depends), ZAVLI_WINDOW_BUILD != 0) << Field(deb, "Depends");

  EXPECT_EQ(Listed(deb), (std::set<std::string>{
                             "drwxr-xr-x root/root ./usr/",
                             "drwxr-xr-x root/root ./usr/bin/",
                             "-rwxr-xr-x root/root ./usr/bin/zavli_ftp",
                             "drwxr-xr-x root/root ./usr/share/",
                             "drwxr-xr-x root/root ./usr/share/man/",
                             "drwxr-xr-x root/root ./usr/share/man/man1/",
                             "-rw-r--r-- root/root ./usr/share/man/man1/zavli_ftp.1.gz",
                         }));

  // Unpacked, the stripped binary still runs and the manual still renders.
  TempDir root;
  Unpack(kSharedLibrary ? std::vector<std::string>{"zavli-ftp", RuntimePackage()} : std::vector<std::string>{"zavli-ftp"},
         root);
  const ChildResult version = RunTool(root.File("usr/bin/zavli_ftp"), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kVersionOutput);
  ExpectManualRendersCleanly(root.File("usr/share/man/man1/zavli_ftp.1.gz"));
}

TEST_F(Package, HoldsTheLibraryForDevelopersThatAProgramBuildsAgainst) {
  const std::string deb = Deb("libzavli-ftp-client-dev");
  EXPECT_EQ(Field(deb, "Section"), "libdevel");
  EXPECT_NE(Field(deb, "Description").find("FTP and FTPS client library"), std::string::npos);
  // pkg-config too: the CMake package finds c-ares through its pkg-config
  // file.
  std::set<std::string> expectedDepends = {"libssl-dev", "libc-ares-dev", "zlib1g-dev", "pkg-config"};
  if (kSharedLibrary) expectedDepends.insert(RuntimePackage());
  EXPECT_EQ(DependedPackages(Field(deb, "Depends")), expectedDepends) << Field(deb, "Depends");

  std::set<std::string> files;
  for (const std::string& entry : Listed(deb)) {
    if (entry[0] == 'd') continue;
    EXPECT_TRUE(entry.starts_with(entry[0] == 'l' ? "lrwxrwxrwx root/root ./" : "-rw-r--r-- root/root ./")) << entry;
    files.insert(entry.substr(entry.find("./") + 2, entry.find(" ->") - entry.find("./") - 2));
  }
  EXPECT_EQ(files, DevelopmentFiles("usr/"));

  // A program builds against the unpacked package alone (the library
  // stripped of its debugging information keeps what a link needs).
  TempDir root;
  Unpack(kSharedLibrary ? std::vector<std::string>{"libzavli-ftp-client-dev", RuntimePackage()}
                        : std::vector<std::string>{"libzavli-ftp-client-dev"},
         root);
  const std::string failure = testing::BuildExamplesWithPkgConfig(root.File("usr"), root.Path() / "bin", {"fetch"});
  ASSERT_EQ(failure, "");
  const ChildResult usage = RunTool(root.File("bin/fetch"), {}, {{"LD_LIBRARY_PATH", root.File("usr/lib")}});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "usage: fetch HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FILE\n");
}

// A build without the window is for machines that have no X libraries: not
// one may be among what the binary loads. The window build shows that the
// check sees them.
TEST(Binary, LoadsXLibrariesExactlyWhenBuiltWithTheWindow) {
  const ChildResult ldd = RunTool(ZAVLI_LDD, {ZAVLI_FTP_BINARY});
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  const bool x = std::regex_search(ldd.out, std::regex(R"(lib(X11|xcb|X[a-z]+|fltk)[^ ]*\.so)"));
  EXPECT_EQ(x, ZAVLI_WINDOW_BUILD != 0) << ldd.out;
}

}  // namespace
}  // namespace zavli
