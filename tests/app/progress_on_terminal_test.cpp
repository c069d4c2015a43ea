// The progress line, seen from a pseudo-terminal as a user at a terminal sees
// it: redrawn in place while the data flows, erased before every line of the
// dialogue and before the report, fitted to the width; and never where no one
// looks at it (a pipe, a quiet run).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/app/scripted_session.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_child.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::ChildEnvironment;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::TerminalResult;
using testing::WriteFile;

// Enough bytes, sent slowly enough (about 1.5 seconds), for a dozen redraws.
constexpr std::size_t kChunk = 16 * 1024;
constexpr int kChunks = 40;
constexpr int kPauseMs = 40;
const std::string kBytes(kChunk * kChunks, 'p');

int UpToTransfer(ScriptedPeer& s, const std::string& command) { return testing::UpToTransfer(s, "/pub", command); }

void Finish(ScriptedPeer& s, int data) {
  s.CloseData(data);
  s.Send("226 Transfer complete.\r\n");
  s.Expect("QUIT");
  s.Send("221 Goodbye.\r\n");
}

// A slow download; the 150 reply announces the size when `announce`.
std::function<void(ScriptedPeer&)> SlowDownload(bool announce) {
  return [announce](ScriptedPeer& s) {
    const int data = UpToTransfer(s, "RETR remote.bin");
    s.Send(announce ? "150 Opening BINARY mode data connection for remote.bin (" + std::to_string(kBytes.size()) +
                          " bytes).\r\n"
                    : "150 Here it comes.\r\n");
    for (int i = 0; i < kChunks; ++i) {
      s.SendData(data, kBytes.substr(0, kChunk));
      s.Pause(kPauseMs);
    }
    Finish(s, data);
  };
}

// A slow upload: the server takes a small buffer's worth at a time.
void SlowUpload(ScriptedPeer& s) {
  const int data = UpToTransfer(s, "STOR remote.bin");
  const int small = 16 * 1024;
  ::setsockopt(data, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  s.Send("150 Go ahead.\r\n");
  std::size_t received = 0;
  char buffer[kChunk];
  for (;;) {
    pollfd fd{data, POLLIN, 0};
    if (::poll(&fd, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(data, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
    s.Pause(kPauseMs);
  }
  if (received != kBytes.size()) s.Send("451 short\r\n");
  Finish(s, data);
}

// What the terminal showed, taken apart: the lines of standard output, the
// progress lines drawn, and the erasures.
struct Piece {
  enum Kind { kLine, kDraw, kErase } kind;
  std::string text;  // a line without its LF, a draw without its CR
};

std::vector<Piece> TakeApart(const std::string& terminal) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  while (at < terminal.size()) {
    if (terminal[at] != '\r') {
      const std::size_t end = terminal.find('\n', at);
      pieces.push_back({Piece::kLine, terminal.substr(at, end - at)});
      if (end == std::string::npos) break;
      at = end + 1;
      continue;
    }
    const std::size_t end = terminal.find_first_of("\r\n", at + 1);
    const std::string text = terminal.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (end != std::string::npos && terminal[end] == '\r' && text.find_first_not_of(' ') == std::string::npos) {
      pieces.push_back({Piece::kErase, text});
      at = end + 1;
    } else {
      // A draw ends where the next one (or an erasure) begins; a LF right
      // after it would mean a line printed over it.
      pieces.push_back({Piece::kDraw, text});
      at = end == std::string::npos ? terminal.size() : end;
    }
  }
  return pieces;
}

std::vector<std::string> Lines(const std::vector<Piece>& pieces) {
  std::vector<std::string> lines;
  for (const Piece& piece : pieces) {
    if (piece.kind == Piece::kLine) lines.push_back(piece.text);
  }
  return lines;
}

// The progress lines drawn, their padding blanks taken off.
std::vector<std::string> Draws(const std::vector<Piece>& pieces) {
  std::vector<std::string> draws;
  for (const Piece& piece : pieces) {
    if (piece.kind != Piece::kDraw) continue;
    draws.push_back(piece.text.substr(0, piece.text.find_last_not_of(' ') + 1));
  }
  return draws;
}

// Every line of standard output begins on a clean line: the progress line,
// when one was drawn, has been erased before it.
void ExpectEveryLineOnACleanLine(const std::vector<Piece>& pieces) {
  bool dirty = false;
  for (const Piece& piece : pieces) {
    if (piece.kind == Piece::kLine) {
      EXPECT_FALSE(dirty) << "a line printed over the progress line: " << piece.text;
      EXPECT_EQ(piece.text.find('\r'), std::string::npos) << piece.text;
    }
    dirty = piece.kind == Piece::kDraw ? true : piece.kind == Piece::kErase ? false : dirty;
  }
  EXPECT_FALSE(dirty) << "the progress line stayed on the terminal at the end";
}

class ProgressOnTerminal : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  ProgressOnTerminal() : BinaryCopy(ZAVLI_FTP_BINARY) {}

  // A binary transfer of /pub/remote.bin with local.bin: no log, hidden,
  // close when done, passive, result file on.
  static std::vector<std::string> Command(const ScriptedPeer& peer, const std::string& op) {
    return {"progress", "127.0.0.1:" + std::to_string(peer.Port()), "user", "secret", "/pub", "remote.bin",
            "local.bin", op, "1", "0", "1", "1", "1", "1"};
  }
  // Host, when given, receives parameter 2 of the run.
  TerminalResult Run(const std::function<void(ScriptedPeer&)>& script, const std::string& op, int columns,
                     bool outOnPipe = false, const ChildEnvironment& env = {}, std::string* host = nullptr) {
    ScriptedPeer peer(script);
    if (host != nullptr) *host = Command(peer, op)[1];
    TerminalResult result = testing::RunOnTerminal(program, Command(peer, op), Work(), columns, outOnPipe, env);
    EXPECT_EQ(peer.Finish(), "") << result.terminal;
    return result;
  }
};

const char* const kReport[] = {"Request 6 Done.", "StatusCode = 226", "LastResponse was : \"226 Transfer complete.\"",
                               "No error", "6"};

TEST_F(ProgressOnTerminal, ADownloadRedrawsItsLineInPlaceAndLeavesTheReportIntact) {
  const TerminalResult result = Run(SlowDownload(true), "get", 100);
  ASSERT_EQ(result.status, 0) << result.terminal;
  EXPECT_EQ(ReadFile(Work() + "/local.bin"), kBytes);
  const std::vector<Piece> pieces = TakeApart(result.terminal);
  const std::vector<std::string> draws = Draws(pieces);
  ASSERT_GE(std::set<std::string>(draws.begin(), draws.end()).size(), 2u) << "no redraws seen: " << result.terminal;
  EXPECT_LT(draws.size(), 60u) << "redrawn more often than ten times a second";
  static const std::regex line(
      R"( {0,2}\d{1,3}% \[[#.]+\] \d+(\.\d)? (B|KiB) / 640\.0 KiB  (-- B/s|\d+(\.\d)? (B|KiB|MiB)/s)  (\d+:\d\d|--:--) left)");
  int last = 0;
  for (const std::string& draw : draws) {
    EXPECT_TRUE(std::regex_match(draw, line)) << draw;
    EXPECT_LE(draw.size(), 99u) << draw;
    const int percent = std::stoi(draw);
    EXPECT_GE(percent, last) << draw;
    last = percent;
  }
  ExpectEveryLineOnACleanLine(pieces);

  // The report is whole, the last progress line drawn was erased before it,
  // and nothing is drawn after it.
  const std::vector<std::string> lines = Lines(pieces);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), std::vector<std::string>(kReport, kReport + 5));
  std::size_t report = pieces.size();
  std::size_t lastDraw = pieces.size();
  std::size_t lastErase = pieces.size();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].kind == Piece::kLine && pieces[i].text == kReport[0]) report = i;
    if (pieces[i].kind == Piece::kDraw) lastDraw = i;
    if (pieces[i].kind == Piece::kErase) lastErase = i;
  }
  ASSERT_LT(report, pieces.size());
  EXPECT_LT(lastDraw, lastErase);
  EXPECT_LT(lastErase, report);
  // The dialogue is all there, as on a pipe.
  for (const char* expected : {"> RETR remote.bin", "< 226 Transfer complete.", "Session Closed, error = 0"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
}

// An upload's total is the local file's size; without an announced size a
// download shows the bytes so far and the rate.
TEST_F(ProgressOnTerminal, TheTotalIsTheLocalSizeOrWhatTheServerAnnounced) {
  WriteFile(Work() + "/local.bin", kBytes);
  const struct {
    const char* what;
    std::function<void(ScriptedPeer&)> script;
    const char* op;
    const char* pattern;
  } cases[] = {
      {"an upload", SlowUpload, "put", R"( {0,2}\d{1,3}% \[[#.]+\] \d+(\.\d)? (B|KiB) / 640\.0 KiB  .* left)"},
      {"a download without a size", SlowDownload(false), "get",
       R"(\d+(\.\d)? (B|KiB)  (-- B/s|\d+(\.\d)? (B|KiB|MiB)/s))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TerminalResult result = Run(c.script, c.op, 100);
    ASSERT_EQ(result.status, 0) << result.terminal;
    const std::vector<Piece> pieces = TakeApart(result.terminal);
    const std::vector<std::string> draws = Draws(pieces);
    ASSERT_FALSE(draws.empty()) << result.terminal;
    for (const std::string& draw : draws) EXPECT_TRUE(std::regex_match(draw, std::regex(c.pattern))) << draw;
    ExpectEveryLineOnACleanLine(pieces);
  }
}

// A narrow terminal still gets a line that fits; with standard output on a
// pipe the terminal gets the progress line alone, and the pipe the dialogue
// without a trace of it.
TEST_F(ProgressOnTerminal, FitsANarrowTerminalAndStaysOffStandardOutput) {
  TerminalResult result = Run(SlowDownload(true), "get", 20);
  ASSERT_EQ(result.status, 0) << result.terminal;
  std::vector<Piece> pieces = TakeApart(result.terminal);
  ASSERT_FALSE(Draws(pieces).empty()) << result.terminal;
  for (const Piece& piece : pieces) {
    if (piece.kind != Piece::kLine) {
      EXPECT_LE(piece.text.size(), 19u) << piece.text;
    }
  }
  for (const std::string& draw : Draws(pieces)) EXPECT_TRUE(std::regex_match(draw, std::regex(R"( {0,2}\d{1,3}%( .*)?)")));

  result = Run(SlowDownload(true), "get", 100, true);
  ASSERT_EQ(result.status, 0) << result.terminal;
  pieces = TakeApart(result.terminal);
  EXPECT_TRUE(Lines(pieces).empty()) << result.terminal;
  EXPECT_FALSE(Draws(pieces).empty()) << result.terminal;
  EXPECT_EQ(pieces.back().kind, Piece::kErase) << "erased before the end";
  EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nRequest 6 Done.\nStatusCode = 226\n"), std::string::npos) << result.out;
}

// Where no one watches it, or a quiet run was asked for, nothing is drawn.
TEST_F(ProgressOnTerminal, NeverOnAPipeNorInAQuietRun) {
  {
    ScriptedPeer peer(SlowDownload(true));
    const testing::ChildResult piped = testing::RunChild(program, Command(peer, "get"), Work(), 30000);
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  }
  const TerminalResult quiet = Run(SlowDownload(true), "get", 100, false, {{"ZAVLI_FTP_QUIET", "1"}});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.terminal, "");
  EXPECT_EQ(ReadFile(Work() + "/local.bin"), kBytes);
}

// A failure on a terminal: the progress line goes before the report, and the
// failure line after it stands on a clean line of its own.
TEST_F(ProgressOnTerminal, AFailureAfterProgressEndsWithTheReportAndItsLine) {
  std::string host;
  const TerminalResult result = Run(
      [](ScriptedPeer& s) {
        const int data = UpToTransfer(s, "RETR remote.bin");
        s.Send("150 Opening BINARY mode data connection for remote.bin (" + std::to_string(kBytes.size() * 2) +
               " bytes).\r\n");
        for (int i = 0; i < kChunks; ++i) {
          s.SendData(data, kBytes.substr(0, kChunk));
          s.Pause(kPauseMs);
        }
        s.CloseData(data);
        s.Send("226 Transfer complete.\r\n");
        // Open until the run ends, so that no session line can follow the
        // report.
        s.ExpectClosed();
      },
      "get", 100, false, {}, &host);
  EXPECT_EQ(result.status, 1) << result.terminal;
  const std::vector<Piece> pieces = TakeApart(result.terminal);
  EXPECT_FALSE(Draws(pieces).empty()) << result.terminal;
  ExpectEveryLineOnACleanLine(pieces);
  const std::vector<std::string> lines = Lines(pieces);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "6");
  EXPECT_EQ(lines.back(), "zavli_ftp: get " + host +
                              "/pub/remote.bin failed: 426 Size mismatch: 655360 bytes received, 1310720 bytes "
                              "announced");
}

}  // namespace
}  // namespace zavli
