#include "app/result_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/run_environment.h"
#include "app/unit1.h"

namespace zavli {

std::string ResultFilePath() {
  return RunEnvironment.ResultFile ? *RunEnvironment.ResultFile : ExeDirectory + ErrorFileName;
}

bool WriteResultCode(uint16_t Code, std::string& Why) {
  const std::string path = ResultFilePath();
  const std::string text = std::to_string(Code);
  // Created or emptied, then written whole; a short write or a failed close
  // (a full disk) counts as a failure as much as a failed open. A new file
  // gets what the caller's umask leaves of 0666, as from any stream open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) error = written < 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0) error = errno;
  }
  if (error == 0) return true;
  Why = std::strerror(error);
  return false;
}

}  // namespace zavli
