#include "platform/rtl/escape_controls.h"

#include <cstddef>

namespace zavli {

namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the well-formed UTF-8 character at Pos, or 0 when the byte
// there starts none (a stray continuation byte, an overlong or cut-off form).
std::size_t Utf8Length(std::string_view Text, std::size_t Pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(Text[Pos + i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (Pos + length > Text.size() || !InRange(at(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!InRange(at(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

void AppendHex(std::string& Out, unsigned char c) {
  constexpr char kDigits[] = "0123456789abcdef";
  Out += "\\x";
  Out += kDigits[c >> 4];
  Out += kDigits[c & 0x0F];
}

// EscapeControls, with every lone byte escaped when AllLoneBytes.
std::string Escape(std::string_view Text, bool AllLoneBytes) {
  std::string out;
  out.reserve(Text.size());
  std::size_t i = 0;
  while (i < Text.size()) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\\\";
      } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
        AppendHex(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(Text, i);
    if (length == 0) {
      // A lone byte: a terminal that reads 8-bit controls takes 0x80-0x9F
      // for one.
      if (c <= 0x9F || AllLoneBytes) {
        AppendHex(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(Text[i + 1]);
    if (c == 0xC2 && second <= 0x9F) {
      AppendHex(out, c);
      AppendHex(out, second);
    } else {
      out.append(Text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string EscapeControls(std::string_view Text) { return Escape(Text, false); }

std::string EscapeControlsToUtf8(std::string_view Text) { return Escape(Text, true); }

bool IsUtf8(std::string_view Text) {
  for (std::size_t i = 0; i < Text.size();) {
    if (static_cast<unsigned char>(Text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(Text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace zavli
