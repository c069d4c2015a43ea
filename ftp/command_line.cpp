// Refusing command lines that would smuggle further commands, and masking the
// password in the lines that are shown.
#include "ftp/command_line.h"

namespace zavli {

std::string UnsafeCommandText(std::string_view Cmd) {
  for (char c : Cmd) {
    switch (c) {
      case '\r':
        return "Command refused: it contains a carriage return (CR)";
      case '\n':
        return "Command refused: it contains a line feed (LF)";
      case '\0':
        return "Command refused: it contains a NUL byte";
      default:
        break;
    }
  }
  return {};
}

namespace {

bool IsPassVerb(std::string_view Word) {
  return Word.size() == 4 && (Word[0] | 0x20) == 'p' && (Word[1] | 0x20) == 'a' && (Word[2] | 0x20) == 's' &&
         (Word[3] | 0x20) == 's';
}

}  // namespace

std::string CommandForDisplay(std::string_view Cmd) {
  // Leading blanks do not hide a PASS line from the mask: a server may well
  // take such a line as PASS too.
  std::size_t start = 0;
  while (start < Cmd.size() && Cmd[start] == ' ') ++start;
  std::size_t end = start;
  while (end < Cmd.size() && Cmd[end] != ' ') ++end;
  const std::string_view word = Cmd.substr(start, end - start);
  if (!IsPassVerb(word)) return std::string(Cmd);
  return std::string(word) + " ********";
}

std::string CommandNameForText(std::string_view Verb) {
  return IsPassVerb(Verb) ? "the password" : std::string(Verb);
}

}  // namespace zavli
