/*
 * Turns the example programs into executables in a folder the caller picks, by starting the real
 * build tools as child processes. One way lets CMake configure and then build the examples folder
 * as a whole; the other asks pkg-config for flags and compiles the sources one at a time. Both
 * stop at the first step with a nonzero exit status and return what that tool printed.
 */
#include "tests/install/example_builds.h"

#include <sstream>

#include "tests/support/child_process.h"

namespace zavli::testing {

namespace {

const std::filesystem::path kExamples = std::filesystem::path(ZAVLI_SOURCE_DIR) / "examples";

ChildResult RunTool(const std::string& program, const std::vector<std::string>& args,
                    const ChildEnvironment& env = {}) {
  return RunChild(program, args, "/", 240000, env);
}

// Splits at white space with no notion of quotes, so a flag holding a blank would become two
// arguments. Blank text gives no arguments, and the newline that ends pkg-config's output is
// dropped.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string Failure(const ChildResult& result) { return result.status == 0 ? "" : result.out + result.err; }

}  // namespace

const std::vector<std::string> kExampleNames = {"fetch", "blocking", "poll_loop", "ftps_listing"};

std::string BuildExamplesWithCMake(const std::string& usr, const std::filesystem::path& bin) {
  // A program linking a library built with the sanitizers needs them too.
  const ChildResult configure = RunTool(
      ZAVLI_CMAKE, {"-S", kExamples.string(), "-B", bin.string(), "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" ZAVLI_NINJA,
                    "-DCMAKE_CXX_COMPILER=" ZAVLI_CXX, "-DCMAKE_PREFIX_PATH=" + usr,
                    "-DCMAKE_CXX_FLAGS=" ZAVLI_SANITIZE_FLAGS, "-DCMAKE_BUILD_TYPE=Release"});
  if (configure.status != 0) return Failure(configure);
  return Failure(RunTool(ZAVLI_CMAKE, {"--build", bin.string()}));
}

std::string BuildExamplesWithPkgConfig(const std::string& usr, const std::filesystem::path& bin,
                                       const std::vector<std::string>& names) {
  const ChildResult flags =
      RunTool(ZAVLI_PKG_CONFIG, {"--cflags", "--libs", "zavli-ftp-client"}, {{"PKG_CONFIG_PATH", usr + "/lib/pkgconfig"}});
  if (flags.status != 0) return Failure(flags);
  std::filesystem::create_directories(bin);
  for (const std::string& name : names) {
    std::vector<std::string> args = {"-std=c++20", "-O1", (kExamples / (name + ".cpp")).string(), "-o",
                                     (bin / name).string()};
    for (const std::string& flag : Words(ZAVLI_SANITIZE_FLAGS)) args.push_back(flag);
    // The library flags follow the source because a linker takes from a static archive just what
    // earlier inputs still need; put first, the archive could leave symbols unresolved.
    for (const std::string& flag : Words(flags.out)) args.push_back(flag);
    const std::string failure = Failure(RunTool(ZAVLI_CXX, args));
    if (!failure.empty()) return failure;
  }
  return "";
}

}  // namespace zavli::testing
