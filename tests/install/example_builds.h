#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zavli::testing {

// The examples of programs that embed the FTP client (examples/), built out
// of the source tree against an installed library whose prefix is usr.
// Each returns "" when the build went well, else what the tools said.
extern const std::vector<std::string> kExampleNames;

// With the CMake package: examples/CMakeLists.txt as it stands.
std::string BuildExamplesWithCMake(const std::string& usr, const std::filesystem::path& bin);

// With pkg-config, as a Makefile would:
// c++ -std=c++20 NAME.cpp $(pkg-config --cflags --libs zavli-ftp-client).
std::string BuildExamplesWithPkgConfig(const std::string& usr, const std::filesystem::path& bin,
                                       const std::vector<std::string>& names = kExampleNames);

}  // namespace zavli::testing
