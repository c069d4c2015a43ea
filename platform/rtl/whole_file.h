#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/rtl/unique_fd.h"

namespace zavli {

// The pieces of reading a small file whole (a key, a certificate, a
// ~/.netrc), for callers that check what the file is first.

// Opens Path for reading into Fd and tells what it is in Info. Without
// blocking, so that a FIFO in its place is told by its type instead of
// holding the caller at the open for ever. False with errno set when it
// cannot be opened or examined.
bool OpenToRead(const std::string& Path, TUniqueFd& Fd, struct stat& Info);

// Appends what is left of Fd to Text; false with errno set when a read
// fails.
bool ReadRest(int Fd, std::string& Text);

}  // namespace zavli
