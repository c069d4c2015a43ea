#pragma once

#include <string>

namespace zavli {

// Why a file that holds a secret (a private key) must not be used: empty
// when it is a regular file that neither group nor others may read or write,
// otherwise the reason, naming Path. Opened without blocking, so that a FIFO
// in its place is refused instead of holding the run for ever.
std::string PrivateFileProblem(const std::string& Path);

}  // namespace zavli
