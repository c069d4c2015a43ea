#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zavli::testing {

struct TerminalResult {
  std::string terminal;  // every byte the child wrote to the terminal, as written
  std::string out;       // its standard output, when that went to a pipe
  int status = -1;       // the exit status, or -1 when the child did not exit by itself
};

// Runs `program` as SpawnChild does, with its standard error on a new
// pseudo-terminal `columns` wide, and its standard output there too or, with
// outOnPipe, on a pipe of its own. The terminal is raw, so what arrives is
// what the child wrote (no CR added before a LF). The child is killed when it
// overruns the time limit.
TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, int columns, bool outOnPipe, const ChildEnvironment& env = {},
                             int timeoutMs = 30000);

}  // namespace zavli::testing
