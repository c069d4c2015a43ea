/*
 * Chooses how a transfer is checked and reads the server's answer to that check. PlanVerification
 * turns the mode and the server's features into a plan, MethodName gives the plan its printed
 * name, and DigestInReply takes the digest out of the reply, which must be read with the plan that
 * chose the command. No state is kept between calls; an empty string or kNone stands for no
 * result.
 */
#include "app/verification.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zavli {

namespace {

// The hexadecimal digits of the algorithm's digest.
std::size_t DigestDigits(TFtpDigestAlgorithm Algorithm) {
  switch (Algorithm) {
    case ftpDigestSha512:
      return 128;
    case ftpDigestSha256:
      return 64;
    case ftpDigestSha1:
      return 40;
    case ftpDigestMd5:
      return 32;
    case ftpDigestCrc32:
      return 8;
    case ftpDigestNone:
      break;
  }
  return 0;
}

std::vector<std::string_view> Words(std::string_view Text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < Text.size()) {
    const std::size_t start = Text.find_first_not_of(" \t", at);
    // Only blanks are left; going on would make substr throw, since start is past the end.
    if (start == std::string_view::npos) break;
    // The last word has no blank after it: min turns npos into the end of Text.
    const std::size_t end = std::min(Text.find_first_of(" \t", start), Text.size());
    words.push_back(Text.substr(start, end - start));
    at = end;
  }
  return words;
}

bool IsHex(std::string_view Word) {
  return !Word.empty() &&
         std::all_of(Word.begin(), Word.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Word as the digest of Algorithm, in lower case; empty when it is none.
std::string AsDigest(std::string_view Word, TFtpDigestAlgorithm Algorithm, bool Exact) {
  const std::size_t digits = DigestDigits(Algorithm);
  // ftpDigestNone has 0 digits, so no word passes for it. The length test also keeps digits -
  // Word.size() below from wrapping.
  if (!IsHex(Word) || Word.size() > digits) return {};
  // Only CRC32 may be short, and only without Exact: 1A2B3C becomes 001a2b3c.
  if (Word.size() < digits && (Exact || Algorithm != ftpDigestCrc32)) return {};
  std::string digest(digits - Word.size(), '0');
  for (char c : Word) digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return digest;
}

}  // namespace

TVerifyPlan PlanVerification(TVerifyMode Mode, const TServerFeatures& Features) {
  if (Mode == TVerifyMode::kOff) return {};
  if (Mode == TVerifyMode::kSize) return {TVerifyMethod::kSize, ftpDigestNone};
  // The algorithms are numbered strongest first; HASH wins a tie.
  const TFtpDigestAlgorithm hash = Features.StrongestHash();
  const TFtpDigestAlgorithm x = Features.StrongestXDigest();
  // With SHA-256 by HASH and SHA-512 by an X command, x is the smaller value and the X command
  // wins.
  if (hash != ftpDigestNone && (x == ftpDigestNone || hash <= x)) return {TVerifyMethod::kHash, hash};
  if (x != ftpDigestNone) return {TVerifyMethod::kXDigest, x};
  if (Mode == TVerifyMode::kAuto) return {TVerifyMethod::kSize, ftpDigestNone};
  return {};
}

std::string MethodName(const TVerifyPlan& Plan) {
  switch (Plan.Method) {
    case TVerifyMethod::kSize:
      return "SIZE";
    case TVerifyMethod::kHash:
      return std::string("HASH ") + DigestAlgorithmName(Plan.Algorithm);
    case TVerifyMethod::kXDigest:
      return XDigestCommand(Plan.Algorithm);
    case TVerifyMethod::kNone:
      break;
  }
  return "";
}

std::string DigestInReply(const TVerifyPlan& Plan, std::string_view Reply) {
  const std::vector<std::string_view> words = Words(Reply);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A first word such as "250-" has four characters and is refused.
  if (words.empty() || words[0].size() != 3 || words[0][0] != '2' ||
      !std::all_of(words[0].begin(), words[0].end(), digit)) {
    return {};
  }
  if (Plan.Method == TVerifyMethod::kHash) {
    // 213 ALGORITHM START-END DIGEST NAME
    TFtpDigestAlgorithm algorithm = ftpDigestNone;
    if (words.size() < 4 || !DigestAlgorithmFromName(words[1], algorithm) || algorithm != Plan.Algorithm) return {};
    return AsDigest(words[3], Plan.Algorithm, false);
  }
  if (Plan.Method != TVerifyMethod::kXDigest) return {};
  // A word of the full length first: a short one may be part of a name.
  for (bool exact : {true, false}) {
    // Starts after the reply code, which is itself hexadecimal and would pass as a short CRC32.
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string digest = AsDigest(words[i], Plan.Algorithm, exact);
      if (!digest.empty()) return digest;
    }
  }
  return {};
}

}  // namespace zavli
