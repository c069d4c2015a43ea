// Every setting the tool reads from the environment is told wherever a user
// looks for it (--help, the manual page, the README), and none is told that
// the tool does not read.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/run_environment.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

std::set<std::string> VariablesTheToolReads() {
  std::set<std::string> names;
  TRunEnvironment settings;
  std::string refusal;
  ReadRunEnvironment(
      [&](const char* name) -> const char* {
        names.insert(name);
        return nullptr;
      },
      settings, refusal);
  return names;
}

std::set<std::string> VariablesNamedIn(const std::string& text) {
  std::set<std::string> names;
  const std::regex name(R"(ZAVLI_FTP_[A-Z][A-Z0-9_]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

TEST(Documentation, TellsEveryVariableTheToolReadsAndNoOther) {
  const std::set<std::string> read = VariablesTheToolReads();
  ASSERT_FALSE(read.empty());
  const testing::ChildResult help = testing::RunChild(ZAVLI_FTP_BINARY, {"--help"}, "/");
  ASSERT_EQ(help.status, 0);
  const struct {
    const char* where;
    std::string text;
  } places[] = {
      {"--help", help.out},
      {"docs/zavli_ftp.1.in", testing::ReadFile(ZAVLI_SOURCE_DIR "/docs/zavli_ftp.1.in")},
      {"README.md", testing::ReadFile(ZAVLI_SOURCE_DIR "/README.md")},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.where);
    EXPECT_EQ(VariablesNamedIn(place.text), read);
  }
}

// The forms of ZAVLI_FTP_PROXY the tool takes are named alike in each place,
// socks5h:// (the name curl gives SOCKS 5 with the server's name looked up
// by the SOCKS server) included.
TEST(Documentation, NamesEveryFormOfTheProxySetting) {
  const testing::ChildResult help = testing::RunChild(ZAVLI_FTP_BINARY, {"--help"}, "/");
  ASSERT_EQ(help.status, 0);
  const std::string readme = testing::ReadFile(ZAVLI_SOURCE_DIR "/README.md");
  const std::string manual = testing::ReadFile(ZAVLI_SOURCE_DIR "/docs/zavli_ftp.1.in");
  for (const char* form : {"socks5://", "socks5h://", "socks4a://", "socks4://", "ftp://"}) {
    SCOPED_TRACE(form);
    EXPECT_NE(help.out.find(form), std::string::npos) << help.out;
    EXPECT_NE(readme.find(form), std::string::npos);
    EXPECT_NE(manual.find(form), std::string::npos);
  }
}

}  // namespace
}  // namespace zavli
