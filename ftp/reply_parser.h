#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zavli {

// The pure parts of reading the control connection: cutting buffered bytes
// into reply lines, telling final reply lines from intermediate ones, and the
// small readers of numbers and quoted names in a reply's text. Nothing here
// does I/O, so every rule can be checked by feeding bytes one at a time.

// The longest line the reader keeps: the receive buffer holds 4096 bytes and
// one of them is always kept for a terminating NUL.
constexpr std::size_t kMaxReplyLine = 4095;

enum class ReplyCut {
  kNeedMore,  // no complete line in the buffer; read more bytes first
  kLine,      // a line was taken from the front of the buffer
};

// Takes the next line from the front of Buffer (Len bytes, at most
// kMaxReplyLine). The line end is a LF with AcceptLF, else the pair CR LF; it
// is searched over the bytes actually buffered, so a NUL byte never hides it.
// The line is the bytes before the line end with every trailing CR and LF
// removed. A line that does not end within kMaxReplyLine bytes is cut: those
// bytes are the line, and DroppingRest is set so that the rest of it, up to
// its line end, is thrown away by later calls. The bytes consumed are removed
// from the front of Buffer and Len is lowered accordingly.
ReplyCut CutReplyLine(char* Buffer, std::size_t& Len, bool AcceptLF, bool& DroppingRest, std::string& Line);

// A final line begins with a decimal digit and the byte after its run of
// leading digits is not '-'; every other line (an empty one included) is
// intermediate and continues the reply.
bool IsFinalReplyLine(std::string_view Line);

// The value of the run of leading digits, whatever its length (held at
// INT32_MAX for runs too long for it); 0 when the line does not start with a
// digit.
int32_t LeadingReplyCode(std::string_view Line);

// True when Line begins with a reply code the protocol knows: exactly three
// digits, from 100 to 599. Any other run of digits (000, 099, 600, 2200,
// 65536) answers nothing, so a final line that carries one cannot be taken for
// a success or a refusal.
bool HasKnownReplyCode(std::string_view Line);

// "Invalid reply code <the line's leading digits>", the failure such a line
// ends a request with (a long run is cut to its first digits and "...").
std::string UnknownReplyCodeText(std::string_view Line);

// The bounds of one reply. A server that never ends its reply (an endless run
// of "220-" lines, a line without end) must hold neither a request nor the
// memory of whoever shows the lines for ever. A real reply stays far below
// both, even the status of a large directory.
constexpr std::size_t kMaxReplyLines = 10000;
constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// What one reply has taken of the control connection so far: its lines, and
// every byte of it (line ends and the dropped rests of long lines included).
struct ReplyExtent {
  std::size_t Lines = 0;
  std::size_t Bytes = 0;
  // Empty while within both bounds; else the failure text, naming the bound:
  // "Reply too long (more than 10000 lines)" or "(more than 1048576 bytes)".
  std::string Excess() const;
};

// Position of the first byte at or after Pos that is not TAB, LF, CR or blank.
std::size_t SkipBlanks(std::string_view Text, std::size_t Pos = 0);

// Skips blanks, an optional '+' or '-', then reads decimal digits into Value
// (0 when there are none; negated after '-'; held within int64 limits).
// Returns the position after the digits.
std::size_t ReplyCodeFromText(std::string_view Text, int64_t& Value, std::size_t Pos = 0);

// Skips blanks; when a double quote follows, reads the name up to the next
// lone double quote, a doubled one standing for one double quote. Without an
// opening quote Name is empty. Returns the position after what was read.
std::size_t QuotedNameFromText(std::string_view Text, std::string& Name, std::size_t Pos = 0);

}  // namespace zavli
