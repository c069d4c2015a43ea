/*
 * Collects the quoted strings in one pass, then checks them against the counts in the first, so
 * the result is either a full set of strings or an empty list.
 */
#include "platform/x11/xpm_source.h"

#include <cstdio>

namespace zavli {

std::vector<std::string> ParseXpmSource(std::string_view text) {
  std::vector<std::string> strings;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      // An unclosed comment only ends the scan; the strings before it still count.
      if (end == std::string_view::npos) break;
      i = end + 2;
    } else if (text[i] == '"') {
      const std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) return {};
      strings.emplace_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      ++i;
    }
  }
  if (strings.empty()) return {};
  // "width height colours chars-per-pixel": an image has one string per
  // colour and per row after its header.
  int width = 0, height = 0, colours = 0, charsPerPixel = 0;
  if (std::sscanf(strings.front().c_str(), "%d %d %d %d", &width, &height, &colours, &charsPerPixel) != 4 ||
      width <= 0 || height <= 0 || colours <= 0 || charsPerPixel <= 0) {
    return {};
  }
  // A header of "16 8 3 1" needs 1 + 3 + 8 = 12 strings, and strings 4 to 11 must hold 16
  // characters each.
  const std::size_t needed = 1 + static_cast<std::size_t>(colours) + static_cast<std::size_t>(height);
  if (strings.size() < needed) return {};
  for (std::size_t row = 1 + static_cast<std::size_t>(colours); row < needed; ++row) {
    if (strings[row].size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(charsPerPixel)) return {};
  }
  // Strings after the last pixel row are dropped.
  strings.resize(needed);
  return strings;
}

}  // namespace zavli
