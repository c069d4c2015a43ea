#pragma once

#include <cstdint>

#include "ftp/ftp_types.h"

namespace zavli {

// Whether a failed attempt is worth another: what the network or a busy
// server caused (a lost, reset, refused or timed-out connection, a name
// lookup to try again, 421, 425, 426, 450, 451, a TLS stream cut without
// close_notify) may be gone a moment later; a refused log-in, a missing
// file, a refused setting, a bad certificate or a reply outside the protocol
// would only come again. Anything not known to pass is not tried again.
// Kind is where the failure came from (the client's GetFailure), Error its
// word.
bool IsTransientFailure(TFtpFailure Kind, uint16_t Error);

// The longest wait between two attempts before its random part.
constexpr double kLongestRetryWait = 60;

// Seconds to wait before the next attempt once FailedAttempts attempts have
// failed: FirstDelay, doubled after each attempt, at most kLongestRetryWait,
// and then up to a quarter more by Random (0 to 1), so that jobs that failed
// together do not all come back at the same moment.
double RetryWaitSeconds(int FailedAttempts, int FirstDelay, double Random);

}  // namespace zavli
