#include "app/retry_policy.h"

#include <algorithm>

#include "platform/wsocket/wsocket.h"

namespace zavli {

namespace {

// WSATRY_AGAIN: the name server did not answer in time or failed.
constexpr uint16_t kLookupTryAgain = 11002;

bool TransientReply(uint16_t Code) {
  switch (Code) {
    case 421:  // service not available, closing the control connection
    case 425:  // cannot open the data connection
    case 426:  // connection closed, transfer aborted
    case 450:  // file busy
    case 451:  // local error in processing
      return true;
    default:
      return false;
  }
}

// A TLS word on a connection that failed: only a stream cut short passes.
bool TransientTlsWord(uint16_t Error) {
  switch (Error) {
    case tlsErrHandshakeFailed:
    case tlsErrCertificateRefused:
    case tlsErrProtocol:
    case tlsErrSetup:
      return false;
    default:
      return true;
  }
}

// A SOCKS server's answer that another try would only repeat: a protocol or
// method we do not share, refused credentials, a rule that forbids the
// connection, a request it cannot carry, a malformed reply. What the server
// met on its way to the FTP server (unreachable, refused, a general
// failure) may pass like any connection failure.
bool PermanentSocksWord(uint16_t Error) {
  switch (Error) {
    case socksErrBadVersion:
    case socksErrNoAcceptableMethod:
    case socksErrUnofferedMethod:
    case socksErrAuthenticationFailed:
    case socksErrNotAllowed:
    case socksErrCommandNotSupported:
    case socksErrAddressTypeNotSupported:
    case socksErrIdentdMismatch:
    case socksErrBadReply:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsTransientFailure(TFtpFailure Kind, uint16_t Error) {
  switch (Kind) {
    case ftpFailureReply:
      return TransientReply(Error);
    case ftpFailureConnection:
    case ftpFailureTls:
      // A connection that ended with a TLS word failed in TLS; any other
      // word is the socket's (refused, reset, timed out, unreachable) or a
      // SOCKS server's.
      return TransientTlsWord(Error) && !PermanentSocksWord(Error);
    case ftpFailureLookup:
      return Error == kLookupTryAgain;
    case ftpFailureTimeout:
      return true;
    case ftpFailureNone:
    case ftpFailureProtocol:
    case ftpFailureLocal:
    case ftpFailureNotStarted:
    case ftpFailureAborted:
      return false;
  }
  return false;
}

double RetryWaitSeconds(int FailedAttempts, int FirstDelay, double Random) {
  double wait = std::max(FirstDelay, 0);
  for (int i = 1; i < FailedAttempts && wait < kLongestRetryWait; ++i) wait *= 2;
  wait = std::min(wait, kLongestRetryWait);
  return wait * (1 + std::clamp(Random, 0.0, 1.0) / 4);
}

}  // namespace zavli
