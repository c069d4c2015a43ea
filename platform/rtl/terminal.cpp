/*
 * Asks the system about a descriptor and folds a failed query into false or 0.
 */
#include "platform/rtl/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zavli {

bool IsTerminal(int Fd) { return ::isatty(Fd) == 1; }

int TerminalColumns(int Fd) {
  winsize size{};
  if (::ioctl(Fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace zavli
