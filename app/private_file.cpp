#include "app/private_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/rtl/whole_file.h"

namespace zavli {

std::string OpenPrivateFile(const std::string& Path, TUniqueFd& Fd, bool& Missing) {
  struct stat status {};
  Missing = false;
  if (!OpenToRead(Path, Fd, status)) {
    Missing = !Fd.Valid() && errno == ENOENT;
    return "cannot read " + Path + ": " + std::strerror(errno);
  }
  if (!S_ISREG(status.st_mode)) return Path + " is not a regular file";
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    // A secret that others may read has already been given away; a file
    // they may write is theirs to replace (and a ~/.netrc sends our
    // passwords where they like).
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return Path + " is readable or writable by group or others (mode " + mode + "); make it private with chmod 600";
  }
  return {};
}

std::string PrivateFileProblem(const std::string& Path) {
  TUniqueFd fd;
  bool missing = false;
  return OpenPrivateFile(Path, fd, missing);
}

}  // namespace zavli
