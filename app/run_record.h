#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zavli {

// What the check after a transfer found (ZAVLI_FTP_VERIFY).
struct TVerificationRecord {
  // "SIZE", "HASH SHA-512", "XSHA256" ...; empty when nothing was checked.
  std::string Method;
  // The server's value and the local one: a digest in lower-case
  // hexadecimal, or a size in bytes in decimal.
  std::string Remote;
  std::string Local;
  bool Match = false;
};

// What one attempt of a run did, for a report that tells the whole run.
struct TAttemptRecord {
  std::chrono::system_clock::time_point StartedAt;
  double Seconds = 0;
  // Bytes moved on the data connection (0 when the attempt never got there)
  // and where in the file it started (0 from the start).
  int64_t Bytes = 0;
  int64_t ResumedAt = 0;
  uint16_t Result = 0;  // 0, or the error word it ended with
  std::string Error;    // the text the report would show for it
  // The attempt's check, when its transfer got that far.
  TVerificationRecord Verification;
};

// The run: its attempts in order and the waits between them (one fewer
// than the attempts, unless the run ended during a wait).
struct TRunRecord {
  std::vector<TAttemptRecord> Attempts;
  std::vector<double> RetryWaits;  // seconds
  // ZAVLI_FTP_ONLY_CHANGED left the transfer out: the other side held the
  // file already. Why says so ("local.bin already has the size (N bytes)
  // and the time (... UTC) of remote.bin on the server").
  bool Skipped = false;
  std::string SkipReason;
};

}  // namespace zavli
