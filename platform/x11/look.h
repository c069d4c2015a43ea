#pragma once

#include <cstdint>
#include <string>

namespace zavli {

// The look of our windows in one place: the classic face colour of the
// platform the tool comes from, white text boxes, a sans-serif face of 8
// points (11 pixels at 96 dots per inch). Colours are 0xRRGGBB.
namespace look {

constexpr std::uint32_t kFace = 0xD4D0C8;
constexpr std::uint32_t kWindowBackground = 0xFFFFFF;
constexpr std::uint32_t kText = 0x000000;
constexpr int kDefaultFontPixels = 11;

// The toolkit's colour index for 0xRRGGBB (the toolkit's Fl_Color, which is
// an unsigned int). Needs nothing open.
unsigned ToolkitColor(std::uint32_t rgb);

// The pixel size of a form font given as the platform does: a negative
// height is the character height in pixels, a positive one the cell height.
inline int FontPixels(int height) {
  if (height < 0) return -height;
  return height > 0 ? height : kDefaultFontPixels;
}

// A label text as the toolkit must be given it so that it shows as it
// stands: '@' starts a symbol there, and "@@" is a plain '@'.
inline std::string PlainLabel(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '@') out += '@';
  }
  return out;
}

}  // namespace look
}  // namespace zavli
