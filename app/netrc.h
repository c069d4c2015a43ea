#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavli {

// One entry of a .netrc: a `machine` with its name, or the `default` that
// stands for any machine no entry names, with the values that follow it.
struct TNetrcEntry {
  bool Default = false;
  std::string Machine;  // empty for the default
  std::optional<std::string> Login;
  std::optional<std::string> Password;
};

struct TNetrc {
  std::vector<TNetrcEntry> Entries;  // in the order of the file
  // 0 when the whole text was read; otherwise the line (from 1) of a quoted
  // token without its closing quote, where reading stopped.
  int BadLine = 0;
};

// Reads the text of a .netrc as ftp(1) and curl read it. Tokens are separated
// by blanks, tabs and line ends. A token that begins with a double quote runs
// to the next double quote on the same line, with \" \\ \n \r \t as escapes
// (any other escaped character stands for itself). Keywords: machine NAME,
// default, login NAME, password (or passwd) NAME, account NAME, and macdef
// NAME, whose macro text (from the next line to the first empty line) is
// skipped. Keywords are compared regardless of case; an unknown one is
// ignored, and so is a value given before any machine. Where a keyword is
// expected, a token beginning with # starts a comment to the end of the line;
// in the place of a value it is the value.
TNetrc ParseNetrc(std::string_view Text);

// The entry that applies to a connection to Host as User: the first machine
// entry that names Host (ignoring case) and whose login, when it has one, is
// User; when there is none, the first default entry whose login fits the same
// way. nullptr when nothing applies.
const TNetrcEntry* FindNetrcEntry(const TNetrc& Netrc, std::string_view Host, std::string_view User);

}  // namespace zavli
