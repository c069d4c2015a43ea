/*
 * Forks a program with its output on descriptors the caller supplies, then polls the reading ends
 * until they close or a deadline passes. RunChild joins the two halves with a pair of pipes: it
 * spawns, closes its own write ends, collects, and only then reaps, so the child can't block on a
 * full pipe while the parent waits for it.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace zavli::testing {

namespace {

// The names of the runner's ZAVLI_FTP_* variables, gathered before the fork
// (the child only unsets them).
std::vector<std::string> ToolVariableNames() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "ZAVLI_FTP_", 10) != 0) continue;
    const char* equals = std::strchr(*entry, '=');
    // The length stops before '=', so "ZAVLI_FTP_A=1" gives the 11 characters "ZAVLI_FTP_A".
    names.emplace_back(*entry, equals ? static_cast<std::size_t>(equals - *entry) : std::strlen(*entry));
  }
  return names;
}

}  // namespace

pid_t SpawnChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, int outFd,
                 int errFd, const ChildEnvironment& env) {
  const std::vector<std::string> inherited = ToolVariableNames();
  // The pointers borrow from program and args, and the array is built before the fork so that the
  // child needn't allocate it.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // An ignored SIGPIPE would be inherited across exec from the test runner.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const std::string& name : inherited) ::unsetenv(name.c_str());
    // Setting comes after the removal, so a ZAVLI_FTP_* name in env keeps the value given there.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    // 126 means the directory could not be entered and 127 that the program could not be started.
    // _exit skips the exit handlers and stream buffers copied from the test runner.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

bool CollectOutput(pid_t pid, const std::vector<std::pair<int, std::string*>>& sources, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<pollfd> fds;
  for (const auto& source : sources) fds.push_back({source.first, POLLIN, 0});
  std::size_t open = fds.size();
  bool killed = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pid > 0) ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // After a time-out or an interrupted poll the loop works out the remaining time again.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sources[i].second->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the entry can stay and index i keeps matching
        // sources.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  return !killed;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     int timeoutMs, const ChildEnvironment& env) {
  ChildResult result;
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  const pid_t pid = SpawnChild(program, args, cwd, out[1], err[1], env);
  ::close(out[1]);
  ::close(err[1]);
  const bool ended = CollectOutput(pid, {{out[0], &result.out}, {err[0], &result.err}}, timeoutMs);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (ended && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // wait4 reports the usage of this one child, and Linux gives ru_maxrss in KiB.
  result.peakKiB = usage.ru_maxrss;
  return result;
}

}  // namespace zavli::testing
