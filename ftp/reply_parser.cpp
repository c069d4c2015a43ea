// Reply lines of the control connection and the readers of their parts.
#include "ftp/reply_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zavli {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t LeadingDigits(std::string_view Line) {
  std::size_t n = 0;
  while (n < Line.size() && IsDigit(Line[n])) ++n;
  return n;
}

// Index of the byte that ends a line (the LF), or Len when there is none yet.
std::size_t FindLineEnd(const char* Buffer, std::size_t Len, bool AcceptLF) {
  for (std::size_t i = 0; i < Len; ++i) {
    if (Buffer[i] != '\n') continue;
    if (AcceptLF || (i > 0 && Buffer[i - 1] == '\r')) return i;
  }
  return Len;
}

void Consume(char* Buffer, std::size_t& Len, std::size_t Count) {
  std::memmove(Buffer, Buffer + Count, Len - Count);
  Len -= Count;
}

std::string StripLineEnd(const char* Buffer, std::size_t Count) {
  while (Count > 0 && (Buffer[Count - 1] == '\r' || Buffer[Count - 1] == '\n')) --Count;
  return std::string(Buffer, Count);
}

}  // namespace

ReplyCut CutReplyLine(char* Buffer, std::size_t& Len, bool AcceptLF, bool& DroppingRest, std::string& Line) {
  while (Len > 0) {
    const std::size_t end = FindLineEnd(Buffer, Len, AcceptLF);
    if (DroppingRest) {
      if (end < Len) {
        Consume(Buffer, Len, end + 1);
        DroppingRest = false;
        continue;
      }
      // Keep a last CR: it may be the first half of the CR LF that ends the
      // dropped line.
      const std::size_t keep = !AcceptLF && Buffer[Len - 1] == '\r' ? 1 : 0;
      Consume(Buffer, Len, Len - keep);
      return ReplyCut::kNeedMore;
    }
    if (end < Len) {
      Line = StripLineEnd(Buffer, end);
      Consume(Buffer, Len, end + 1);
      return ReplyCut::kLine;
    }
    if (Len < kMaxReplyLine) return ReplyCut::kNeedMore;
    // The line outgrew the buffer: what fits is the line, the rest goes.
    Line = StripLineEnd(Buffer, kMaxReplyLine);
    // A CR LF split by the cut: the CR stays buffered so that the LF, when it
    // comes, is still seen as the end of the dropped rest.
    const std::size_t keep = !AcceptLF && Buffer[kMaxReplyLine - 1] == '\r' ? 1 : 0;
    Consume(Buffer, Len, kMaxReplyLine - keep);
    DroppingRest = true;
    return ReplyCut::kLine;
  }
  return ReplyCut::kNeedMore;
}

bool IsFinalReplyLine(std::string_view Line) {
  const std::size_t digits = LeadingDigits(Line);
  return digits > 0 && (digits == Line.size() || Line[digits] != '-');
}

int32_t LeadingReplyCode(std::string_view Line) {
  int64_t value = 0;
  for (char c : Line) {
    if (!IsDigit(c)) break;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

bool HasKnownReplyCode(std::string_view Line) {
  return LeadingDigits(Line) == 3 && Line[0] >= '1' && Line[0] <= '5';
}

std::string UnknownReplyCodeText(std::string_view Line) {
  constexpr std::size_t kShown = 9;
  const std::size_t digits = LeadingDigits(Line);
  std::string text = "Invalid reply code " + std::string(Line.substr(0, std::min(digits, kShown)));
  if (digits > kShown) text += "...";
  return text;
}

std::string ReplyExtent::Excess() const {
  if (Lines > kMaxReplyLines) return "Reply too long (more than " + std::to_string(kMaxReplyLines) + " lines)";
  if (Bytes > kMaxReplyBytes) return "Reply too long (more than " + std::to_string(kMaxReplyBytes) + " bytes)";
  return {};
}

std::size_t SkipBlanks(std::string_view Text, std::size_t Pos) {
  while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t' || Text[Pos] == '\r' || Text[Pos] == '\n')) {
    ++Pos;
  }
  return Pos;
}

std::size_t ReplyCodeFromText(std::string_view Text, int64_t& Value, std::size_t Pos) {
  Value = 0;
  Pos = SkipBlanks(Text, Pos);
  bool negative = false;
  if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) {
    negative = Text[Pos] == '-';
    ++Pos;
  }
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10 - 9;
  while (Pos < Text.size() && IsDigit(Text[Pos])) {
    // A run of digits longer than any real size is held, not wrapped.
    if (Value < kLimit) Value = Value * 10 + (Text[Pos] - '0');
    ++Pos;
  }
  if (negative) Value = -Value;
  return Pos;
}

std::size_t QuotedNameFromText(std::string_view Text, std::string& Name, std::size_t Pos) {
  Name.clear();
  Pos = SkipBlanks(Text, Pos);
  if (Pos >= Text.size() || Text[Pos] != '"') return Pos;
  ++Pos;
  while (Pos < Text.size()) {
    if (Text[Pos] == '"') {
      if (Pos + 1 < Text.size() && Text[Pos + 1] == '"') {
        Name += '"';
        Pos += 2;
        continue;
      }
      return Pos + 1;
    }
    Name += Text[Pos++];
  }
  return Pos;
}

}  // namespace zavli
