/*
 * Opens and examines a file in one step and drains it to end of file in another.
 */
#include "platform/rtl/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zavli {

bool OpenToRead(const std::string& Path, TUniqueFd& Fd, struct stat& Info) {
  Fd.Reset(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // After a failed fstat, Fd still holds the open descriptor.
  return Fd.Valid() && ::fstat(Fd.Get(), &Info) == 0;
}

bool ReadRest(int Fd, std::string& Text) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(Fd, buffer, sizeof buffer);
    if (got > 0) {
      Text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return true;
    } else if (errno != EINTR) {
      // Whatever earlier rounds appended stays in Text.
      return false;
    }
  }
}

}  // namespace zavli
