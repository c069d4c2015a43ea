// Parameter 4 "-" end to end: the binary takes the password from
// ZAVLI_FTP_PASSWORD or from the .netrc of a test HOME, sends it, and never
// shows it; or refuses the run before it touches anything.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/scripted_ftp_server.h"
#include "tests/fixtures/server_process.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::ChildResult;
using testing::ReadFile;
using testing::WriteFile;

class OutsidePassword : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  OutsidePassword() : BinaryCopy(ZAVLI_FTP_BINARY) { std::filesystem::create_directory(Home()); }

  std::string Home() const { return dir.File("home"); }
  std::string Netrc() const { return dir.File("home/.netrc"); }
  std::string Log() const { return dir.File("work/zavli_ftp.log"); }

  void WriteNetrc(const std::string& text, mode_t mode) const {
    WriteFile(Netrc(), text);
    ::chmod(Netrc().c_str(), mode);
  }

  // A download as alice with "-" for the password, logging on, closing when
  // done.
  ChildResult Run(const std::string& host, const ChildEnvironment& env, const std::string& home = {}) const {
    ChildEnvironment all = env;
    all.emplace_back("HOME", home.empty() ? Home() : home);
    return RunTool({"c", host, "alice", "-", "/pub", "f.txt", "f.txt", "get", "1", "1", "0", "1"}, all);
  }
};

struct FoundCase {
  const char* what;
  ChildEnvironment env;
  const char* netrc;  // nullptr: no .netrc at all
  const char* host;   // the host of parameter 2, before ":port"
  const char* sent;   // the password the server must receive; nullptr: no PASS at all
};

TEST_F(OutsidePassword, IsTakenFromTheVariableOrTheNetrcAndNeverShown) {
  const FoundCase cases[] = {
      {"the variable", {{"ZAVLI_FTP_PASSWORD", "Var-8c1d"}}, nullptr, "127.0.0.1", "Var-8c1d"},
      {"the variable wins over the netrc", {{"ZAVLI_FTP_PASSWORD", "Var-8c1d"}},
       "machine 127.0.0.1 login alice password Netrc-5b2e\n", "127.0.0.1", "Var-8c1d"},
      // Set, even to nothing, it is the password: the empty one, which the
      // client refuses to send, as it does for parameter 4 " ".
      {"the variable set empty", {{"ZAVLI_FTP_PASSWORD", ""}}, "machine 127.0.0.1 password Netrc-5b2e\n", "127.0.0.1",
       nullptr},
      {"the machine as written, without the port", {},
       "machine 127.0.0.1 login alice password Wrong-0000\nmachine localhost login alice password Netrc-5b2e\n",
       "localhost", "Netrc-5b2e"},
      {"the entry for this login", {},
       "machine 127.0.0.1 login bob password Bob-0000\nmachine 127.0.0.1 login alice password Netrc-5b2e\n",
       "127.0.0.1", "Netrc-5b2e"},
      {"the default", {}, "machine elsewhere password Wrong-0000\ndefault login alice password Netrc-5b2e\n",
       "127.0.0.1", "Netrc-5b2e"},
      {"a quoted password with a blank", {}, "machine 127.0.0.1 password \"Two words-5b2e\"\n", "127.0.0.1",
       "Two words-5b2e"},
  };
  for (const FoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Netrc());
    std::filesystem::remove(Log());
    if (c.netrc != nullptr) WriteNetrc(c.netrc, 0600);
    test::ScriptedFtpServer server;
    server.Send("220 ready\r\n").Expect("USER alice", "331 password, please\r\n");
    if (c.sent != nullptr) server.Expect("PASS", "530 not today\r\n").Close();
    server.Start();
    const std::string host = std::string(c.host) + ":" + server.PortText();
    const ChildResult result = Run(host, c.env);
    ASSERT_TRUE(server.WaitScriptDone());
    EXPECT_EQ(server.Failure(), "");
    const std::vector<std::string> received = server.Received();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zavli_ftp: get " + host + "/pub/f.txt failed: " +
                              (c.sent == nullptr ? "500 Password emtpy" : "530 not today") + "\n");
    const std::string log = ReadFile(Log());
    if (c.sent == nullptr) {
      EXPECT_EQ(received.size(), 1u);
      EXPECT_EQ(ReadFile(ResultFile()), "500");
      EXPECT_NE(result.out.find("\nError = 500 (500 Password emtpy)\n"), std::string::npos) << result.out;
    } else {
      ASSERT_EQ(received.size(), 2u);
      EXPECT_EQ(received[1], std::string("PASS ") + c.sent);
      EXPECT_EQ(ReadFile(ResultFile()), "530");
      EXPECT_NE(result.out.find("\n> PASS ********\n< 530 not today\n"), std::string::npos) << result.out;
      EXPECT_NE(log.find(" - > PASS ********\r\n"), std::string::npos) << log;
    }
    for (const char* secret : {"Var-8c1d", "Netrc-5b2e", "Two words"}) {
      EXPECT_EQ(result.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(result.err.find(secret), std::string::npos) << secret;
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
  }
}

struct RefusedCase {
  const char* what;
  const char* netrc;  // nullptr: none; "/": a directory in its place
  mode_t mode;
  std::string refusal;  // after "zavli_ftp: ", with HOME for "~"
  const char* home = nullptr;  // another HOME, in the test's folder, for "~"
};

// Whatever keeps the password from being found, the run is refused like a bad
// parameter: one line on standard error, status 2, and nothing else happens
// (no connection, no result file, no log).
TEST_F(OutsidePassword, WithoutAUsableSourceTheRunIsRefused) {
  const std::string noVariable = "parameter 4 is \"-\" but ZAVLI_FTP_PASSWORD is unset and ";
  const std::string open = " is readable or writable by group or others (mode ";
  const std::string close = "); make it private with chmod 600";
  const RefusedCase cases[] = {
      {"no netrc", nullptr, 0, noVariable + "there is no ~/.netrc"},
      {"no entry for this user", "machine 127.0.0.1 login bob password Bob-7a7a\n", 0600,
       noVariable + "~/.netrc has no password for alice at 127.0.0.1"},
      {"an entry without a password", "machine 127.0.0.1 login alice\n", 0600,
       noVariable + "~/.netrc has no password for alice at 127.0.0.1"},
      {"readable by others", "machine 127.0.0.1 password Netrc-5b2e\n", 0604, "~/.netrc" + open + "0604" + close},
      {"readable by the group", "machine 127.0.0.1 password Netrc-5b2e\n", 0640, "~/.netrc" + open + "0640" + close},
      {"writable by the group", "machine 127.0.0.1 password Netrc-5b2e\n", 0620, "~/.netrc" + open + "0620" + close},
      {"writable by others", "machine 127.0.0.1 password Netrc-5b2e\n", 0602, "~/.netrc" + open + "0602" + close},
      {"an unclosed quote", "machine 127.0.0.1\npassword \"Netrc-5b2e\n", 0600,
       "~/.netrc, line 2: a quoted token has no closing quote"},
      {"a directory in its place", "/", 0700, "~/.netrc is not a regular file"},
      // Shown escaped, as every line is.
      {"a HOME with control characters", nullptr, 0, noVariable + "there is no ~/.netrc", "ho\x1b[2Jme\r"},
  };
  const std::string closed = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Netrc());
    if (c.netrc == nullptr) {
    } else if (std::string(c.netrc) == "/") {
      std::filesystem::create_directory(Netrc());
    } else {
      WriteNetrc(c.netrc, c.mode);
    }
    std::string refusal = "zavli_ftp: " + c.refusal + "\n";
    const std::string home = c.home == nullptr ? Home() : dir.File(c.home);
    const std::string shownHome = c.home == nullptr ? Home() : dir.File("ho\\x1b[2Jme\\x0d");
    refusal.replace(refusal.find('~'), 1, shownHome);
    const ChildResult result = Run(closed, {}, home);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, refusal);
    EXPECT_FALSE(std::filesystem::exists(ResultFile()));
    EXPECT_FALSE(std::filesystem::exists(Log()));
  }
}

}  // namespace
}  // namespace zavli
