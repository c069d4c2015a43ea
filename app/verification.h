#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "app/server_features.h"
#include "ftp/transfer_digest.h"

namespace zavli {

// ZAVLI_FTP_VERIFY: how a binary transfer is checked once the server has
// said 226.
enum class TVerifyMode : uint8_t {
  kOff,     // not at all
  kSize,    // SIZE must be the local file's size
  kDigest,  // the strongest digest the server offers must be the local one
  kAuto,    // a digest where one is offered, else SIZE
};

// "off", "size", "digest" or "auto"; false for anything else.
inline bool VerifyModeFromName(std::string_view Name, TVerifyMode& Mode) {
  static constexpr std::string_view kNames[] = {"off", "size", "digest", "auto"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (Name == kNames[i]) {
      Mode = static_cast<TVerifyMode>(i);
      return true;
    }
  }
  return false;
}

// The command a check uses.
enum class TVerifyMethod : uint8_t {
  kNone,     // nothing to check with
  kSize,     // SIZE name
  kHash,     // OPTS HASH algorithm where needed, then HASH name
  kXDigest,  // XSHA512 name ... XCRC name
};

struct TVerifyPlan {
  TVerifyMethod Method = TVerifyMethod::kNone;
  // The digest the transfer computes of the local bytes for kHash and
  // kXDigest; ftpDigestNone otherwise.
  TFtpDigestAlgorithm Algorithm = ftpDigestNone;
};

// How a binary transfer is checked under Mode, by what FEAT said: the
// strongest algorithm the server offers, by HASH where HASH offers it (the
// standard's way), else by its X command; for kAuto without either, SIZE.
// kNone for kOff, and for kDigest when the server offers no digest.
TVerifyPlan PlanVerification(TVerifyMode Mode, const TServerFeatures& Features);

// How a check is named in its "! " line and in the run record: "SIZE",
// "HASH SHA-512", "XSHA256".
std::string MethodName(const TVerifyPlan& Plan);

// The digest that the reply to a check's command gives, in lower-case
// hexadecimal: for HASH ("213 SHA-256 0-49 9f86...08 name") the digest
// after the algorithm asked for and its range; for an X command ("250
// 9F86...08", some servers add the name) the first word of the algorithm's
// length (up to 8 digits for CRC32, which servers shorten by its leading
// zeros). Empty when the reply gives none: another code, another algorithm,
// no word of that form.
std::string DigestInReply(const TVerifyPlan& Plan, std::string_view Reply);

}  // namespace zavli
