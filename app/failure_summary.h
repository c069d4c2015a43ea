#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zavli {

// The file a transfer names on the server, for people to read:
// "HOST/DIR/FILE" with the three parts as written (parameters 2, 5 and 6, a
// port kept) and one slash where two parts meet, however many the parts
// bring there themselves ("/pub/" and "report.pdf" after "host:2121" give
// "host:2121/pub/report.pdf"; a folder "/" gives "host/report.pdf").
std::string TransferTarget(std::string_view Host, std::string_view Dir, std::string_view File);

// The one line (no line end) that tells a failed transfer on standard error:
// "zavli_ftp: get TARGET failed: CODE TEXT" (put alike; no blank and no TEXT
// when TEXT is empty; TEXT without the reply code the client's error message
// begins with, as in "failed: 530 Login incorrect."), escaped as every other
// output is, so that neither a
// server's reply nor a parameter can break it in two or send a terminal
// orders. TEXT is the client's error message, which the client never makes
// from the password, and no part of the line comes from parameter 4; a
// server that repeats the password is masked on the way out. A run of more
// than one attempt says how many: "failed after 4 attempts:".
std::string FailureSummaryLine(std::string_view Operation, std::string_view Target, uint16_t Code,
                               std::string_view Text, int Attempts = 1);

// "CODE TEXT" of a failure as the line above tells it (TEXT without the
// reply code it begins with), not yet escaped.
std::string FailureText(uint16_t Code, std::string_view Text);

// Writes Line, with the run's secrets masked (SecretMask), and a line end to
// standard error at once. From anywhere.
void WriteStandardErrorLine(const std::string& Line);

// Tells the failure of the run's one transfer on standard error, exactly once
// and whatever the display, so that a cron job whose standard output goes to
// /dev/null still mails it. On the loop's thread.
// What tells a transfer that never reached its report, the window closed
// first.
inline constexpr const char* kClosedBeforeTheEnd = "426 Closed before the transfer ended";

class TFailureSummary {
 public:
  // A get or put is about to start (from FormShow).
  void TransferStarting(std::string Operation, std::string Target);
  // The transfer's report: a failure (Error not 0) is told, after how many
  // attempts when there were more than one.
  void TransferEnded(uint16_t Error, const std::string& Text, int Attempts = 1);
  // The program is ending: a transfer that started and never reached its
  // report (the window was closed first) is told as failed with 426, the
  // code the result file holds then.
  void ProgramEnding();

 private:
  std::string FOperation;
  std::string FTarget;
  bool FPending = false;
};

}  // namespace zavli
