// What a user installs: `cmake --install` into a DESTDIR and the Debian
// package from `cpack -G DEB`, each checked for its files, a binary that runs
// and a manual page that renders without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ChildResult;
using testing::RunChild;
using testing::TempDir;

const std::string kVersionOutput = "zavli_ftp " ZAVLI_PROJECT_VERSION "\nZAVLI_FTP version 1.4b  12-09-2002\n";

// Every file (not folder) under root, as paths relative to it.
std::set<std::string> FilesUnder(const std::filesystem::path& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(std::filesystem::relative(entry.path(), root).string());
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

TEST(Install, PutsTheToolAndItsManualUnderThePrefix) {
  TempDir destdir;
  const ChildResult install = RunTool(ZAVLI_CMAKE, {"--install", ZAVLI_BINARY_DIR, "--prefix", "/usr"},
                                  {{"DESTDIR", destdir.Path().string()}});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(FilesUnder(destdir.Path()),
            (std::set<std::string>{"usr/bin/zavli_ftp", "usr/share/man/man1/zavli_ftp.1.gz"}));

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

TEST(Package, HoldsTheToolAndItsManualWithTheLinkedLibrariesAsDependencies) {
  TempDir out;
  const ChildResult cpack =
      RunTool(ZAVLI_CPACK, {"-G", "DEB", "--config", std::string(ZAVLI_BINARY_DIR) + "/CPackConfig.cmake", "-B",
                        out.Path().string()});
  ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
  std::vector<std::string> debs;
  for (const auto& entry : std::filesystem::directory_iterator(out.Path())) {
    if (entry.path().extension() == ".deb") debs.push_back(entry.path().string());
  }
  ASSERT_EQ(debs.size(), 1u);
  const std::string deb = debs[0];
  EXPECT_EQ(Field(deb, "Package"), "zavli-ftp");
  EXPECT_EQ(Field(deb, "Version"), ZAVLI_PROJECT_VERSION);
  EXPECT_EQ(std::filesystem::path(deb).filename().string(),
            "zavli-ftp_" ZAVLI_PROJECT_VERSION "_" + Field(deb, "Architecture") + ".deb");
  EXPECT_TRUE(std::regex_match(Field(deb, "Maintainer"), std::regex(R"(.+ <[^ @]+@[^ @]+>)")))
      << Field(deb, "Maintainer");
  EXPECT_NE(Field(deb, "Description").find("transfer one file by FTP"), std::string::npos);

  const std::set<std::string> depends = DependedPackages(Field(deb, "Depends"));
  for (const char* package : {"libc6", "libc-ares2", "libstdc++6"}) {
    EXPECT_TRUE(depends.count(package)) << package << " missing from " << Field(deb, "Depends");
  }
  EXPECT_EQ(AnyNamesX(depends), ZAVLI_WINDOW_BUILD != 0) << Field(deb, "Depends");

  // The listing's paths with their modes and owners.
  const ChildResult contents = RunTool(ZAVLI_DPKG_DEB, {"--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::set<std::string> listed;
  std::istringstream lines(contents.out);
  for (std::string mode, owner, size, date, time, path; lines >> mode >> owner >> size >> date >> time >> path;) {
    listed.insert(mode + " " + owner + " " + path);
  }
  EXPECT_EQ(listed, (std::set<std::string>{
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
  const ChildResult extract = RunTool(ZAVLI_DPKG_DEB, {"--extract", deb, root.Path().string()});
  ASSERT_EQ(extract.status, 0) << extract.err;
  const ChildResult version = RunTool(root.File("usr/bin/zavli_ftp"), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kVersionOutput);
  ExpectManualRendersCleanly(root.File("usr/share/man/man1/zavli_ftp.1.gz"));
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
