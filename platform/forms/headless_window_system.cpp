#include "platform/forms/headless_window_system.h"

#include <cstdio>

namespace zavli {

void THeadlessWindowSystem::MessageBox(const std::string& caption, const std::string& text, TMessageBoxIcon) {
  const std::string line = caption + ": " + text + "\n";
  std::fflush(stdout);  // keep the order of the two streams on a shared terminal
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zavli
