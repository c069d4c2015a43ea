/*
 * Builds the one line that tells a failed transfer and writes it to standard error. The line is
 * joined from operation, target, code and text, then escaped as a whole; secrets are masked just
 * before it is written. TFailureSummary keeps the operation and target from the transfer's start,
 * and its pending flag lets at most one report through for each start.
 */
#include "app/failure_summary.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "app/result_file.h"
#include "app/secret_mask.h"
#include "platform/rtl/escape_controls.h"

namespace zavli {

namespace {

std::string_view TrimSlashes(std::string_view Text, bool Leading, bool Trailing) {
  while (Leading && !Text.empty() && Text.front() == '/') Text.remove_prefix(1);
  while (Trailing && !Text.empty() && Text.back() == '/') Text.remove_suffix(1);
  return Text;
}

// The client's error texts begin with a reply code of their own ("530 Login
// incorrect.", "500 Connection refused (Winsock error #10061)"); after the
// line's CODE that code says nothing more, so it goes.
std::string_view WithoutLeadingCode(std::string_view Text) {
  // The size is tested first, so that the four indexes exist. The blank is required: "530" alone
  // and "5300 bytes" stay whole, while "530 " becomes empty.
  if (Text.size() >= 4 && std::isdigit(static_cast<unsigned char>(Text[0])) &&
      std::isdigit(static_cast<unsigned char>(Text[1])) && std::isdigit(static_cast<unsigned char>(Text[2])) &&
      Text[3] == ' ') {
    Text.remove_prefix(4);
  }
  return Text;
}

}  // namespace

std::string TransferTarget(std::string_view Host, std::string_view Dir, std::string_view File) {
  std::string target(TrimSlashes(Host, false, true));
  const std::string_view dir = TrimSlashes(Dir, true, true);
  // A folder of nothing but slashes is empty by now and adds nothing, so "host" and "report.pdf"
  // still meet at one slash.
  if (!dir.empty()) target.append("/").append(dir);
  return target.append("/").append(TrimSlashes(File, true, false));
}

std::string FailureText(uint16_t Code, std::string_view Text) {
  std::string line = std::to_string(Code);
  const std::string_view text = WithoutLeadingCode(Text);
  if (!text.empty()) line.append(" ").append(text);
  return line;
}

std::string FailureSummaryLine(std::string_view Operation, std::string_view Target, uint16_t Code,
                               std::string_view Text, int Attempts) {
  const std::string after = Attempts > 1 ? " after " + std::to_string(Attempts) + " attempts" : "";
  return EscapeControls("zavli_ftp: " + std::string(Operation) + " " + std::string(Target) + " failed" + after + ": " +
                        FailureText(Code, Text));
}

void WriteStandardErrorLine(const std::string& Line) {
  // A failure's text may repeat what the server was sent.
  const std::string masked = SecretMask.Mask(Line);
  std::fwrite(masked.data(), 1, masked.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void TFailureSummary::TransferStarting(std::string Operation, std::string Target) {
  FOperation = std::move(Operation);
  FTarget = std::move(Target);
  FPending = true;
}

void TFailureSummary::TransferEnded(uint16_t Error, const std::string& Text, int Attempts) {
  if (!FPending) return;
  // Cleared after a success too, which keeps ProgramEnding silent once a report has come.
  FPending = false;
  if (Error != 0) WriteStandardErrorLine(FailureSummaryLine(FOperation, FTarget, Error, Text, Attempts));
}

// FailureText drops the text's own 426, so the line shows a code once, the one passed here.
void TFailureSummary::ProgramEnding() { TransferEnded(kProvisionalResult, kClosedBeforeTheEnd); }

}  // namespace zavli
