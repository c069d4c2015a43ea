// The zavli_ftp binary against servers that misbehave on purpose: reply codes
// that are none, a reply without end, control bytes in replies. Each run must
// end with a failure it reports, bounded memory, and nothing raw on a
// terminal or in the log.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/scripted_ftp_server.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ChildResult;
using testing::ReadFile;
using testing::WriteFile;

std::vector<std::string> LastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

// The reply under test comes at one of these places of a transfer.
enum class Place { kGreeting, kPass, kRetr, kStor };

// Plays the dialogue of an active-mode transfer (so that no data connection
// is ever made) up to the place, where it answers with reply.
void PlayUpTo(test::ScriptedFtpServer& server, Place place, const std::string& reply) {
  if (place == Place::kGreeting) {
    server.Send(reply);
    return;
  }
  server.Send("220 hi\r\n").Expect("USER", "331 password?\r\n");
  if (place == Place::kPass) {
    server.Expect("PASS", reply);
    return;
  }
  server.Expect("PASS", "230 in\r\n")
      .Expect("CWD", "250 ok\r\n")
      .Expect("TYPE", "200 ok\r\n")
      .Expect("PORT", "200 ok\r\n")
      .Expect(place == Place::kRetr ? "RETR" : "STOR", reply);
}

class HostileServer : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  HostileServer() : BinaryCopy(ZAVLI_FTP_BINARY) { WriteFile(dir.File("work/up.txt"), "to be sent"); }

  // A run with logging on, shown, close when done, active, result file on.
  ChildResult Run(const test::ScriptedFtpServer& server, const std::string& op) const {
    return RunTool({"hostile", "127.0.0.1:" + server.PortText(), "someone", "pw", "/", "remote.txt", "up.txt", op,
                    "1", "1", "0", "1", "0", "1"});
  }
};

// A code outside 100..599 is no reply at any place: never "No error", never
// 0 in the result file, whatever the code would be cut down to.
TEST_F(HostileServer, CodesThatAreNoReplyCodesFailTheRun) {
  struct PlaceCase {
    Place place;
    const char* op;
    const char* request;
  };
  const PlaceCase places[] = {
      {Place::kGreeting, "get", "6"},
      {Place::kPass, "put", "36"},
      {Place::kRetr, "get", "6"},
      {Place::kStor, "put", "18"},
  };
  for (const char* code : {"000", "099", "600", "65536", "99999"}) {
    for (const PlaceCase& p : places) {
      SCOPED_TRACE(::testing::Message() << code << " at place " << static_cast<int>(p.place));
      test::ScriptedFtpServer server;
      PlayUpTo(server, p.place, std::string(code) + " fine\r\n");
      server.Start();
      const ChildResult result = Run(server, p.op);
      const std::string text = std::string("500 Invalid reply code ") + code;
      EXPECT_EQ(LastLines(result.out, 5),
                (std::vector<std::string>{"Request " + std::string(p.request) + " Done.", "StatusCode = 500",
                                          "LastResponse was : \"" + text + "\"", "Error = 500 (" + text + ")",
                                          p.request}))
          << result.out;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(ReadFile(ResultFile()), "500");
      EXPECT_EQ(server.Failure(), "");
    }
  }
}

// A greeting that never ends: the run ends at the reply's bound with its own
// failure, having read little of what the server had to send, and holds
// little memory whatever the server sends.
TEST_F(HostileServer, EndlessReplyEndsTheRunWithinItsBound) {
  const std::size_t offered = std::size_t{256} << 20;
  test::ScriptedFtpServer server;
  server.Flood("220-" + std::string(60, 'z') + "\r\n", offered);
  server.Start();
  const ChildResult result = Run(server, "get");
  const std::string text = "500 Reply too long (more than 10000 lines)";
  EXPECT_EQ(LastLines(result.out, 3),
            (std::vector<std::string>{"LastResponse was : \"" + text + "\"", "Error = 500 (" + text + ")", "6"}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(ResultFile()), "500");
  EXPECT_LT(server.Flooded(), std::size_t{32} << 20) << "the run read on past its bound";
  // About 7 MiB, 50 MiB under the sanitizers, with room to spare; without the
  // bound the run held nearly twice what the server sent.
  EXPECT_LT(result.peakKiB, 160 * 1024) << "peak resident size in KiB";
}

// Escape sequences, the bell, backspaces and a bare CR from the server reach
// standard output and the log only as visible escapes: no screen is cleared,
// no report line forged, and UTF-8 names still read as they came.
TEST_F(HostileServer, ControlBytesInRepliesAreShownEscaped) {
  test::ScriptedFtpServer server;
  server.Send("220-\x1b[2J\x1b[31mWelcome\a\r\n220 ok\b\b\r\n")
      .Expect("USER", "331 password?\r\n")
      .Expect("PASS", "230 in\x1b]0;owned\x07\r\n")
      .Expect("CWD", "250 \"/p\xc3\xbc" "b\" is C:\\new\r\n")
      .Expect("TYPE", "200 ok\r\n")
      .Expect("PORT", "200 ok\r\n")
      .Expect("RETR", "550 no\rRequest 6 Done.\r\n");
  server.Start();
  const ChildResult result = Run(server, "get");
  const std::string log = ReadFile(dir.File("work/zavli_ftp.log"));
  for (const char* shown : {"< 220-\\x1b[2J\\x1b[31mWelcome\\x07", "< 220 ok\\x08\\x08", "< 230 in\\x1b]0;owned\\x07",
                            "< 250 \"/p\xc3\xbc" "b\" is C:\\\\new", "< 550 no\\x0dRequest 6 Done."}) {
    EXPECT_NE(result.out.find(std::string("\n") + shown + "\n"), std::string::npos) << shown << "\n" << result.out;
    EXPECT_NE(log.find(std::string(" - ") + shown + "\r\n"), std::string::npos) << shown << "\n" << log;
  }
  EXPECT_EQ(LastLines(result.out, 3),
            (std::vector<std::string>{"LastResponse was : \"550 no\\x0dRequest 6 Done.\"",
                                      "Error = 550 (550 no\\x0dRequest 6 Done.)", "6"}));
  const auto rawControls = [](const std::string& text, const std::string& lineEnd) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, lineEnd.size(), lineEnd) == 0) {
        i += lineEnd.size() - 1;
        continue;
      }
      const auto c = static_cast<unsigned char>(text[i]);
      count += (c < 0x20 && c != '\t') || c == 0x7F;
    }
    return count;
  };
  EXPECT_EQ(rawControls(result.out, "\n"), 0u);
  EXPECT_EQ(rawControls(log, "\r\n"), 0u);
  EXPECT_EQ(ReadFile(ResultFile()), "550");
}

}  // namespace
}  // namespace zavli
