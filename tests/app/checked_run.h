#pragma once

#include <string>

#include "ftp/transfer_digest.h"

namespace zavli::testing {

// The Algorithm's digest of Bytes, as the tool shows it.
inline std::string DigestOf(TFtpDigestAlgorithm Algorithm, const std::string& Bytes) {
  TransferDigest digest;
  digest.Start(Algorithm);
  digest.Update(Bytes.data(), Bytes.size());
  return digest.Finish();
}

// The report at the end of a run's standard output, from "Request N Done.".
inline std::string ReportTail(const std::string& Out) {
  const std::size_t request = Out.rfind("\nRequest ");
  return request == std::string::npos ? "" : Out.substr(request + 1);
}

inline bool Holds(const std::string& Text, const std::string& What) { return Text.find(What) != std::string::npos; }

}  // namespace zavli::testing
