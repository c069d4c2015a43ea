#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zavli {

// The run-time library's conversion and formatting functions. All of them are
// pure (apart from the time zone that FormatDateTime reads) and may be called
// from anywhere.

// Converts a text to a 32-bit signed integer. Accepted: optional leading blanks,
// then either an optional sign and decimal digits, or hexadecimal digits after
// "$", "x", "X", "0x" or "0X"; nothing may follow the digits and the value must
// fit 32 signed bits. Anything else (the empty text, a trailing blank, a
// decimal point) raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);

// Like StrToInt, but reports a refused text through the result instead of an
// exception.
bool TryStrToInt(const std::string& text, int32_t& value);

// The decimal form of a number: no leading zeros, a minus sign when negative.
std::string IntToStr(int64_t value);

// The directory part of a path, its trailing "/" included; "" when the path
// names no directory.
std::string ExtractFilePath(const std::string& path);

// Formats the local time of `when` with a pattern of the class library's kind:
// "dd", "mm", "yyyy", "hh", "nn", "ss" (and their one-letter forms "d", "m",
// "h", "n", "s", and "yy"); ":" is the time separator, which is ":" here;
// every other character stands for itself. Only the fields the system needs.
std::string FormatDateTime(const std::string& pattern, std::time_t when);

}  // namespace zavli
