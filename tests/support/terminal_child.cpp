/*
 * Runs a program on a pseudo-terminal: it opens the pair, hands the slave side to SpawnChild and
 * lets CollectOutput read the master side. The parent closes its own slave and pipe write ends
 * right after the spawn, because the reads would not reach their end while it held them.
 */
#include "tests/support/terminal_child.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zavli::testing {

TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, int columns, bool outOnPipe, const ChildEnvironment& env,
                             int timeoutMs) {
  TerminalResult result;
  termios raw{};
  ::cfmakeraw(&raw);
  // The size is in place before the child starts, so its first query already sees the width.
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) return result;
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  int out[2] = {-1, -1};
  if (outOnPipe && ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(master);
    ::close(slave);
    return result;
  }
  const pid_t pid = SpawnChild(program, args, cwd, outOnPipe ? out[1] : slave, slave, env);
  ::close(slave);
  if (outOnPipe) ::close(out[1]);

  // The terminal reads EIO once the child's last descriptor of it is
  // closed; the pipe reads its end.
  std::vector<std::pair<int, std::string*>> sources = {{master, &result.terminal}};
  if (outOnPipe) sources.emplace_back(out[0], &result.out);
  // CollectOutput closes master and out[0] even on a time-out, so neither is closed here.
  const bool ended = CollectOutput(pid, sources, timeoutMs);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (ended && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace zavli::testing
