#include "platform/rtl/command_line.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

namespace zavli {

namespace {

struct CommandLine {
  std::string executable;
  std::vector<std::string> params;  // params[0] is parameter 1
  std::vector<char*> sources;       // the argv entries they came from
};

CommandLine& Current() {
  static CommandLine commandLine;
  return commandLine;
}

std::string RealExecutablePath(const char* argv0) {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
  return argv0 != nullptr ? argv0 : "";
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  CommandLine& line = Current();
  line = CommandLine{};
  line.executable = RealExecutablePath(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    line.params.emplace_back(argv[i]);
    line.sources.push_back(argv[i]);
  }
}

int ParamCount() { return static_cast<int>(Current().params.size()); }

std::string ParamStr(int index) {
  const CommandLine& line = Current();
  if (index == 0) return line.executable;
  if (index < 0 || index > ParamCount()) return std::string();
  return line.params[static_cast<std::size_t>(index - 1)];
}

void HideParamInProcessList(int index) {
  CommandLine& line = Current();
  if (index < 1 || index > ParamCount()) return;
  char* source = line.sources[static_cast<std::size_t>(index - 1)];
  // Same length, so that the arguments after it stay where the kernel
  // expects them; the letters say nothing about the text they replace.
  std::memset(source, 'x', std::strlen(source));
}

}  // namespace zavli
