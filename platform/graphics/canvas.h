#pragma once

#include <span>
#include <string>

#include "platform/graphics/color.h"
#include "platform/graphics/font.h"
#include "platform/vcl/component.h"

namespace zavli {

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A rectangle with exclusive right and bottom edges.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// The pen outlines shapes and draws lines; it is always one pixel wide.
struct TPen {
  TColor Color = clBlack;
};

enum TBrushStyle : unsigned char { bsSolid = 0, bsClear = 1 };

// The brush fills shapes and, when solid, the box behind a text.
struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

// A drawing surface. Every primitive uses the canvas's current pen, brush and
// font, the way the class library's canvas does, so that callers set the
// tools first and draw second. Coordinates are in pixels, x to the right and
// y downwards. Backends decide how pixels are made; nothing here depends on
// how they are stored.
class TCanvas : public TObject {
 public:
  TCanvas() = default;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  const char* ClassName() const noexcept override { return "TCanvas"; }

  // Draws straight lines with the pen from each point to the next. As on the
  // platform, the last point itself is not painted. Callable from anywhere.
  virtual void Polyline(std::span<const TPoint> Points) = 0;
  // Outlines the rectangle with the pen and fills its inside with the brush;
  // X2 and Y2 are exclusive, so a 1 x 1 rectangle is one pixel. Callable from
  // anywhere.
  virtual void Rectangle(int X1, int Y1, int X2, int Y2) = 0;
  // Draws Text with the font, its cell's upper left corner at (X, Y); a solid
  // brush fills the cell first, a clear one leaves the background. Callable
  // from anywhere.
  virtual void TextOut(int X, int Y, const std::string& Text) = 0;
  // The size in pixels that TextOut would cover with the current font.
  virtual int TextWidth(const std::string& Text) = 0;
  virtual int TextHeight(const std::string& Text) = 0;

  TPen Pen;
  TBrush Brush;
  TFont Font;
};

}  // namespace zavli
