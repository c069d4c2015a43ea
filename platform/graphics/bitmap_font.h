#pragma once

#include <cstdint>

namespace zavli {

// A built-in 5 x 7 pixel typeface (with one descender row) for the printable
// ASCII characters, so that the raster canvas can draw text without any font
// file. Each glyph is 5 columns; bit 0 of a column is its top row.
struct BitmapFont {
  static constexpr int kGlyphColumns = 5;
  // A cell is one blank column wider than the glyph, and 8 rows high.
  static constexpr int kCellWidth = 6;
  static constexpr int kCellHeight = 8;

  // The columns of the glyph for Char; characters outside printable ASCII
  // come out as a hollow box.
  static const std::uint8_t* Glyph(unsigned char Char);
};

}  // namespace zavli
