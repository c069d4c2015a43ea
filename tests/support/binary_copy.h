#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli::testing {

// The zavli_ftp binary, run from a copy (a hard link where it can be) in a
// fresh directory, so that the result file it writes next to itself lands
// there and the build tree stays clean. Its current directory, where the log
// goes, is work/ beside it.
class BinaryCopy {
 public:
  explicit BinaryCopy(const std::string& original) : program(dir.File("zavli_ftp")) {
    std::error_code error;
    std::filesystem::create_hard_link(original, program, error);
    if (error) std::filesystem::copy_file(original, program);
    std::filesystem::create_directory(dir.File("work"));
  }

  ChildResult RunTool(const std::vector<std::string>& args, const ChildEnvironment& env = {},
                      int timeoutMs = 10000) const {
    return RunChild(program, args, Work(), timeoutMs, env);
  }
  std::string Work() const { return dir.File("work"); }
  std::string ResultFile() const { return dir.File("errors.txt"); }

  TempDir dir;
  std::string program;
};

}  // namespace zavli::testing
