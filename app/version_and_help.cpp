/*
 * Answers a command line whose sole parameter asks for the version or the help text, and reports
 * through Status whether standard output took the answer.
 */
#include "app/version_and_help.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/usage_text.h"
#include "platform/rtl/command_line.h"

namespace zavli {

namespace {

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void PrintHelp() {
  for (const char* line : kHelpText) PrintLine(line);
  PrintLine("Settings from the environment (see zavli_ftp(1)):");
  std::size_t width = 0;
  for (const TVariableHelp& variable : kVariableHelp) width = std::max(width, std::strlen(variable.Name));
  for (const TVariableHelp& variable : kVariableHelp) {
    std::string line = std::string("  ") + variable.Name;
    // Two blanks before and after the longest name: if that has 10 characters, every summary
    // starts after 14.
    line.resize(2 + width + 2, ' ');
    PrintLine(line + variable.Summary);
  }
  PrintLine("");
  PrintLine(kHelpEnd);
}

}  // namespace

bool AnswerVersionOrHelp(int& Status) {
  if (ParamCount() != 1) return false;
  const std::string flag = ParamStr(1);
  if (flag == "--version") {
    PrintLine("zavli_ftp " ZAVLI_VERSION);
    PrintLine(kVersionLine);
  } else if (flag == "--help") {
    PrintHelp();
  } else {
    return false;
  }
  // Output may still be buffered, so a write error can first show at the flush; ferror catches one
  // from an earlier write.
  Status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  return true;
}

}  // namespace zavli
