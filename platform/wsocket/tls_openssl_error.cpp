#include "platform/wsocket/tls_openssl_error.h"

#include <openssl/err.h>

#include <cstring>

namespace zavli {

std::string TakeOpenSslError(const std::string& Fallback) {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) return Fallback;
  // A failed system call carries errno as its reason, which OpenSSL has no
  // text for.
  if (ERR_SYSTEM_ERROR(first)) return std::strerror(ERR_GET_REASON(first));
  const char* reason = ERR_reason_error_string(first);
  return reason != nullptr ? reason : Fallback;
}

}  // namespace zavli
