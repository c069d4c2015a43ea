/*
 * Converts between texts and numbers, cuts the folder from a path and formats local time.
 * TryStrToInt holds the parsing rules and StrToInt only turns its refusal into an exception. Both
 * number bases go through ReadDigits, which is given the largest magnitude allowed.
 */
#include "platform/rtl/sysutils.h"

#include <cstdio>

#include "platform/vcl/exceptions.h"

namespace zavli {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the digits from `pos` to the end of the text. The magnitude is bounded
// as it grows so that no number of digits can overflow the accumulator.
bool ReadDigits(const std::string& text, std::size_t pos, int base, int64_t limit, int64_t& magnitude) {
  // A prefix or sign with nothing after it, such as "$" or "-", is refused here.
  if (pos >= text.size()) return false;
  magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = base == 16 ? HexDigit(text[pos]) : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    // Checked after every digit: with a limit of at most 2^31, the next step stays below 2^36, far
    // inside 64 bits.
    if (magnitude > limit) return false;
  }
  return true;
}

void AppendTwoDigits(std::string& out, int value, bool padded) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, padded ? "%02d" : "%d", value);
  out += buffer;
}

}  // namespace

bool TryStrToInt(const std::string& text, int32_t& value) {
  constexpr int64_t kMax = INT32_MAX;
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  int64_t magnitude = 0;
  if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
    if (!ReadDigits(text, pos + 1, 16, kMax, magnitude)) return false;
  } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    if (!ReadDigits(text, pos + 2, 16, kMax, magnitude)) return false;
  } else {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    // The limit is one higher here so that "-2147483648" passes; the same digits without the minus
    // are refused two lines on.
    if (!ReadDigits(text, pos, 10, kMax + 1, magnitude)) return false;
    if (negative) magnitude = -magnitude;
    if (magnitude > kMax) return false;
  }
  // Reached only on success, so a refused text leaves the caller's value untouched.
  value = static_cast<int32_t>(magnitude);
  return true;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string ExtractFilePath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FormatDateTime(const std::string& pattern, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  std::string out;
  std::size_t i = 0;
  // Takes the pattern in runs of one repeated character: "d.m.yy" on 3 July 2005 gives "3.7.05".
  // Minutes are "n", since "m" is the month.
  while (i < pattern.size()) {
    const char c = pattern[i];
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      case 'd': AppendTwoDigits(out, local.tm_mday, run >= 2); break;
      case 'm': AppendTwoDigits(out, local.tm_mon + 1, run >= 2); break;
      case 'h': AppendTwoDigits(out, local.tm_hour, run >= 2); break;
      case 'n': AppendTwoDigits(out, local.tm_min, run >= 2); break;
      case 's': AppendTwoDigits(out, local.tm_sec, run >= 2); break;
      case 'y':
        // Three or more give the full year; "y" and "yy" both give two digits, 2005 as "05".
        if (run >= 3) {
          out += std::to_string(local.tm_year + 1900);
        } else {
          AppendTwoDigits(out, (local.tm_year + 1900) % 100, true);
        }
        break;
      default: out.append(run, c); break;  // ":" included: the time separator is ":" here
    }
    i += run;
  }
  return out;
}

}  // namespace zavli
