#include "app/run_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zavli {
namespace {

struct Case {
  const char* what;
  std::map<std::string, std::string> variables;
  bool accepted;
  int timeout;                // when accepted
  const char* refusalPrefix;  // when refused
  const char* password = nullptr;  // when accepted: ZAVLI_FTP_PASSWORD as read, nullptr for unset
};

class RunEnvironmentTest : public ::testing::TestWithParam<Case> {};

TEST_P(RunEnvironmentTest, ReadsOrRefuses) {
  const Case& c = GetParam();
  TRunEnvironment settings;
  std::string refusal;
  const bool accepted = ReadRunEnvironment(
      [&](const char* name) -> const char* {
        auto it = c.variables.find(name);
        return it == c.variables.end() ? nullptr : it->second.c_str();
      },
      settings, refusal);
  ASSERT_EQ(accepted, c.accepted) << refusal;
  if (accepted) {
    EXPECT_EQ(settings.TimeoutSeconds, c.timeout);
    EXPECT_EQ(settings.Password.has_value(), c.password != nullptr);
    if (c.password != nullptr && settings.Password) {
      EXPECT_EQ(*settings.Password, c.password);
    }
    EXPECT_TRUE(refusal.empty());
  } else {
    EXPECT_EQ(refusal.rfind(c.refusalPrefix, 0), 0u) << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos);
    // A secret never reaches a refusal line, whatever else was wrong.
    const auto password = c.variables.find("ZAVLI_FTP_PASSWORD");
    if (password != c.variables.end()) {
      EXPECT_EQ(refusal.find(password->second), std::string::npos) << refusal;
    }
  }
}

const char* const kTimeoutRefused = "zavli_ftp: ZAVLI_FTP_TIMEOUT ";

INSTANTIATE_TEST_SUITE_P(
    Variables, RunEnvironmentTest,
    ::testing::Values(Case{"nothing set", {}, true, 60, nullptr},
                      Case{"timeout zero", {{"ZAVLI_FTP_TIMEOUT", "0"}}, true, 0, nullptr},
                      Case{"timeout seconds", {{"ZAVLI_FTP_TIMEOUT", "15"}}, true, 15, nullptr},
                      Case{"timeout largest", {{"ZAVLI_FTP_TIMEOUT", "2147483647"}}, true, 2147483647, nullptr},
                      Case{"timeout too large", {{"ZAVLI_FTP_TIMEOUT", "2147483648"}}, false, 0, kTimeoutRefused},
                      Case{"timeout empty", {{"ZAVLI_FTP_TIMEOUT", ""}}, false, 0, kTimeoutRefused},
                      Case{"timeout negative", {{"ZAVLI_FTP_TIMEOUT", "-1"}}, false, 0, kTimeoutRefused},
                      Case{"timeout signed", {{"ZAVLI_FTP_TIMEOUT", "+5"}}, false, 0, kTimeoutRefused},
                      Case{"timeout blank", {{"ZAVLI_FTP_TIMEOUT", " 5"}}, false, 0, kTimeoutRefused},
                      Case{"timeout fraction", {{"ZAVLI_FTP_TIMEOUT", "1.5"}}, false, 0, kTimeoutRefused},
                      Case{"timeout hexadecimal", {{"ZAVLI_FTP_TIMEOUT", "0x10"}}, false, 0, kTimeoutRefused},
                      Case{"timeout word", {{"ZAVLI_FTP_TIMEOUT", "soon"}}, false, 0, kTimeoutRefused},
                      Case{"password", {{"ZAVLI_FTP_PASSWORD", "Pw 7e1f;\"x"}}, true, 60, nullptr, "Pw 7e1f;\"x"},
                      Case{"password empty", {{"ZAVLI_FTP_PASSWORD", ""}}, true, 60, nullptr, ""},
                      Case{"password with a bad timeout",
                           {{"ZAVLI_FTP_PASSWORD", "Pw-7e1f"}, {"ZAVLI_FTP_TIMEOUT", "soon"}},
                           false,
                           0,
                           kTimeoutRefused}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace zavli
