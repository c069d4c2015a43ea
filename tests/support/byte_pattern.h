#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace zavli::testing {

// Bytes that differ from block to block and hold every value, so that a
// transfer that drops, repeats or changes any of them shows.
inline std::string BytePattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + seed + i / 2053) & 0xFF);
  return bytes;
}

// The names in a folder, hidden ones included.
inline std::set<std::string> EntriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

}  // namespace zavli::testing
