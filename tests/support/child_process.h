#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zavli::testing {

struct ChildResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when the child did not exit by itself
  long peakKiB = 0;  // the most memory the child held at once (its peak resident size)
};

// Variables set in a child's environment, on top of the test runner's own.
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;

// Starts `program` with `args` in directory `cwd`, without a display, its
// standard output and error on the given descriptors and SIGPIPE at its
// default, as a shell would start it. Every ZAVLI_FTP_* variable of the
// test runner is removed first, so that only `env` sets the tool's settings.
// Returns its process id (-1 when the fork failed); the caller waits for it.
pid_t SpawnChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd, int outFd,
                 int errFd, const ChildEnvironment& env = {});

// Reads each descriptor into its text until every one has ended (a pipe's
// end, a terminal's EIO), closing them; when the time limit passes first,
// the child `pid` is killed. False when it was.
bool CollectOutput(pid_t pid, const std::vector<std::pair<int, std::string*>>& sources, int timeoutMs);

// Runs `program` as SpawnChild does, with the given time limit (the child is
// killed when it overruns it), and collects what it wrote to its two output
// streams.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     int timeoutMs = 10000, const ChildEnvironment& env = {});

}  // namespace zavli::testing
