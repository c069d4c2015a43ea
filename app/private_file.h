#pragma once

#include <string>

#include "platform/rtl/unique_fd.h"

namespace zavli {

// Opens Path, a file that holds a secret (a private key, passwords), into
// Fd to be read: empty when it is a regular file that neither group nor
// others may read or write, otherwise the reason, naming Path ("cannot read
// PATH: ...", with Missing set when nothing is there). Opened without
// blocking, so that a FIFO in its place is refused instead of holding the
// run for ever.
std::string OpenPrivateFile(const std::string& Path, TUniqueFd& Fd, bool& Missing);

// The same for a file that is only checked here and read elsewhere.
std::string PrivateFileProblem(const std::string& Path);

}  // namespace zavli
