#pragma once

#include <string>

namespace zavli {

// Empties the calling thread's OpenSSL error queue and returns the reason of
// its oldest entry, the root cause, as OpenSSL words it ("wrong version
// number", "No such file or directory"); Fallback when the queue was empty.
std::string TakeOpenSslError(const std::string& Fallback);

}  // namespace zavli
