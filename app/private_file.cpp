#include "app/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zavli {

std::string PrivateFileProblem(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return "cannot read " + Path + ": " + std::strerror(errno);
  struct stat status {};
  std::string problem;
  if (::fstat(fd, &status) != 0) {
    problem = "cannot read " + Path + ": " + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    problem = Path + " is not a regular file";
  } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // A key that others may read has already been given away; one they may
    // write is theirs to replace.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    problem = Path + " is readable or writable by group or others (mode " + mode + "); make it private with chmod 600";
  }
  ::close(fd);
  return problem;
}

}  // namespace zavli
