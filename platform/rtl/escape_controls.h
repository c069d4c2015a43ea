#pragma once

#include <string>
#include <string_view>

namespace zavli {

// The text as a terminal, a log or a window can show it without taking orders
// from it: every control character except TAB becomes a visible escape, so
// that bytes from a server can neither move the cursor, clear the screen,
// ring the bell, overwrite a line (a bare CR) nor start a line of their own
// (a LF). Pure; may be called from anywhere.
//
//   C0 controls 0x00-0x1F (TAB excepted) and DEL 0x7F  ->  \xHH
//   C1 controls as UTF-8 characters, C2 80 to C2 9F     ->  \xc2\xHH
//   a byte 0x80-0x9F that is part of no UTF-8 character ->  \xHH
//   a backslash                                         ->  \\ (two of them)
//
// HH is two lower-case hexadecimal digits. The backslash is doubled so that
// an escape the text carried itself cannot be taken for one of ours: the
// result reads back to the original bytes exactly. Every other byte stays as
// it came, so UTF-8 text (file names in any script) stays readable, and so do
// the Latin-1 letters of servers that send them.
std::string EscapeControls(std::string_view Text);

// The same, and every other byte that is part of no well-formed UTF-8
// character (Latin-1 letters, a cut-off character) becomes \xHH as well, so
// that the result is always UTF-8: for a JSON string, which must be.
std::string EscapeControlsToUtf8(std::string_view Text);

// Whether Text is well-formed UTF-8 throughout (no overlong form, no
// surrogate, nothing beyond U+10FFFF).
bool IsUtf8(std::string_view Text);

}  // namespace zavli
