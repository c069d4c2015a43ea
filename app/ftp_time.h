#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zavli {

// A file's modification time as FTP servers give it (MDTM's reply) and take
// it (MFMT): "YYYYMMDDHHMMSS", UTC, with an optional fraction of a second
// ("20240301120000.25"). The precision is the server's: a time it gives to
// the second is compared with a local one to the second only.
struct TFtpTime {
  int64_t Seconds = 0;  // since 1970-01-01 00:00:00 UTC
  int32_t Nanoseconds = 0;
  int Digits = 0;  // of the fraction the server gave, 0 to 9 (more are cut)
};

// Reads a time as RFC 3659 writes it: 14 digits, then optionally "." and
// one or more digits. False for anything else, a date that does not exist
// (a 31 April) included; a leap second (60) counts as the next minute's
// first. Pure.
bool ParseFtpTime(std::string_view Text, TFtpTime& Time);

// The whole seconds of Time as MFMT takes them: "YYYYMMDDHHMMSS" (UTC).
std::string FtpTimeText(int64_t Seconds);

// "2024-03-01 12:00:00 UTC", with the fraction where the server gave one
// ("2024-03-01 12:00:00.25 UTC"), for the notes of a run.
std::string ShownFtpTime(const TFtpTime& Time);

// How Local (a file's mtime) stands to Server at the server's precision:
// negative when Local is older, 0 when the same, positive when newer.
int CompareWithLocal(const TFtpTime& Server, const timespec& Local);

// Server's time as a file's mtime takes it.
timespec ToTimespec(const TFtpTime& Time);

}  // namespace zavli
