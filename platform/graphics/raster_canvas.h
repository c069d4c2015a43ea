#pragma once

#include <string>
#include <vector>

#include "platform/graphics/canvas.h"

namespace zavli {

// A canvas over a width x height buffer of RGB pixels in memory, for tests
// and for rendering controls to an image file. Its pixel rules are exact and
// documented, so that a test can name the colour of every pixel:
// - a line is Bresenham's, from its first point up to, not including, its
//   last one;
// - a rectangle covers the columns X1 to X2 - 1 and the rows Y1 to Y2 - 1
//   (corners given in any order): its border ring in the pen colour, the rest
//   in the brush colour unless the brush is clear; an empty one paints nothing;
// - text uses the built-in bitmap face scaled to the font size at 96 pixels
//   per inch, every character in a cell of the same width (the face name and
//   pitch are not looked at); glyph pixels take the font colour.
// Pixels outside the buffer are dropped.
class TRasterCanvas : public TCanvas {
 public:
  // The value Pixel answers for a point outside the buffer.
  static constexpr TColor kInvalidColor = 0xFFFFFFFF;

  TRasterCanvas(int Width, int Height, TColor Background = clWhite);

  const char* ClassName() const noexcept override { return "TRasterCanvas"; }

  void Polyline(std::span<const TPoint> Points) override;
  void Rectangle(int X1, int Y1, int X2, int Y2) override;
  void TextOut(int X, int Y, const std::string& Text) override;
  int TextWidth(const std::string& Text) override;
  int TextHeight(const std::string& Text) override;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // The colour at (X, Y), or kInvalidColor outside the buffer.
  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);
  // Paints the whole buffer in one colour.
  void Clear(TColor Color);

  // Writes the buffer as a binary PPM (P6) image; raises EFCreateError when
  // the file cannot be written.
  void SavePpm(const std::string& Path) const;

 private:
  void Line(TPoint From, TPoint To);
  void FillRect(int X1, int Y1, int X2, int Y2, TColor Color);
  int CellHeight() const;
  int CellWidth() const;

  int FWidth;
  int FHeight;
  std::vector<TColor> FPixels;
};

}  // namespace zavli
