/*
 * Turns a server's time text into UTC seconds with a fraction, and turns such times back into text
 * or a timespec. Parsing also records how many fraction digits were given, up to nine; display and
 * comparison both depend on that count, so that no precision is shown or compared that the server
 * did not give.
 */
#include "app/ftp_time.h"

#include <algorithm>
#include <cstdio>

namespace zavli {

namespace {

bool AllDigits(std::string_view Text) {
  if (Text.empty()) return false;
  for (const char c : Text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Takes digits only, checked by the caller, and at most nine of them, so that the int cannot
// overflow; an empty view gives 0.
int Number(std::string_view Digits) {
  int value = 0;
  for (const char c : Digits) value = value * 10 + (c - '0');
  return value;
}

int64_t PowerOfTen(int Exponent) {
  int64_t value = 1;
  while (Exponent-- > 0) value *= 10;
  return value;
}

}  // namespace

bool ParseFtpTime(std::string_view Text, TFtpTime& Time) {
  if (Text.size() < 14 || !AllDigits(Text.substr(0, 14))) return false;
  std::string_view fraction;
  if (Text.size() > 14) {
    // A point with nothing after it is refused, since AllDigits is false for an empty view.
    if (Text[14] != '.' || !AllDigits(Text.substr(15))) return false;
    fraction = Text.substr(15);
  }
  struct tm fields {};
  fields.tm_year = Number(Text.substr(0, 4)) - 1900;
  fields.tm_mon = Number(Text.substr(4, 2)) - 1;
  fields.tm_mday = Number(Text.substr(6, 2));
  fields.tm_hour = Number(Text.substr(8, 2));
  fields.tm_min = Number(Text.substr(10, 2));
  const int second = Number(Text.substr(12, 2));
  if (second > 60) return false;
  // A leap second is the next minute's first for a clock that has none.
  fields.tm_sec = second == 60 ? 59 : second;
  // Kept because timegm rewrites the fields it is given; the comparison below needs them as they
  // were read.
  struct tm asked = fields;
  const time_t seconds = ::timegm(&fields);
  // timegm carries what overflows (a 31 April becomes 1 May): such a date
  // is not one the server meant.
  if (fields.tm_year != asked.tm_year || fields.tm_mon != asked.tm_mon || fields.tm_mday != asked.tm_mday ||
      fields.tm_hour != asked.tm_hour || fields.tm_min != asked.tm_min || fields.tm_sec != asked.tm_sec) {
    return false;
  }
  Time.Seconds = static_cast<int64_t>(seconds) + (second == 60 ? 1 : 0);
  Time.Digits = static_cast<int>(std::min<std::size_t>(fraction.size(), 9));
  // The digits are scaled up to nanoseconds: ".25" has 2 digits, so 25 * 10^7 = 250000000. Digits
  // after the ninth are cut, not rounded.
  Time.Nanoseconds = static_cast<int32_t>(Number(fraction.substr(0, Time.Digits)) * PowerOfTen(9 - Time.Digits));
  return true;
}

std::string FtpTimeText(int64_t Seconds) {
  const time_t at = static_cast<time_t>(Seconds);
  struct tm fields {};
  ::gmtime_r(&at, &fields);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

std::string ShownFtpTime(const TFtpTime& Time) {
  const time_t at = static_cast<time_t>(Time.Seconds);
  struct tm fields {};
  ::gmtime_r(&at, &fields);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  std::string shown = text;
  if (Time.Digits > 0) {
    std::snprintf(text, sizeof text, ".%09d", Time.Nanoseconds);
    // Nine digits are printed with their leading zeros, then cut to the point and the server's
    // count: 250000000 with 2 digits gives ".25".
    shown.append(text, static_cast<std::size_t>(Time.Digits) + 1);
  }
  return shown + " UTC";
}

int CompareWithLocal(const TFtpTime& Server, const timespec& Local) {
  if (Local.tv_sec != Server.Seconds) return Local.tv_sec < Server.Seconds ? -1 : 1;
  const int64_t unit = PowerOfTen(9 - Server.Digits);
  // The local fraction is cut down to the server's unit: with 2 digits the unit is 10^7, so
  // 257000000 becomes 250000000 and equals ".25". With no digits the unit is a whole second and
  // the local fraction becomes 0.
  const int64_t local = Local.tv_nsec / unit * unit;
  if (local == Server.Nanoseconds) return 0;
  return local < Server.Nanoseconds ? -1 : 1;
}

timespec ToTimespec(const TFtpTime& Time) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(Time.Seconds);
  at.tv_nsec = Time.Nanoseconds;
  return at;
}

}  // namespace zavli
