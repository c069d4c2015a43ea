#pragma once

#include "platform/graphics/canvas.h"

namespace zavli {

// The canvas of an X11 window, drawing with the toolkit's current drawing
// target (a window's paint cycle, or a window made current to draw at once).
// Its pixel rules are those of the raster canvas where X11 allows it: lines
// leave out their last point, rectangles have exclusive right and bottom
// edges, an outline in the pen and an inside in the brush. Text uses the
// toolkit's faces: a fixed-pitch font draws in the monospaced face, every
// other in the sans-serif one, at the font's size at 96 pixels per inch.
// Only the window backend creates it, on the loop's thread.
class TX11Canvas : public TCanvas {
 public:
  TX11Canvas() = default;

  const char* ClassName() const noexcept override { return "TX11Canvas"; }

  // Where the canvas's (0, 0) lies in the window that is drawn on.
  void SetOrigin(int X, int Y) {
    FOriginX = X;
    FOriginY = Y;
  }

  void Polyline(std::span<const TPoint> Points) override;
  void Rectangle(int X1, int Y1, int X2, int Y2) override;
  void TextOut(int X, int Y, const std::string& Text) override;
  int TextWidth(const std::string& Text) override;
  int TextHeight(const std::string& Text) override;

 private:
  void SelectFont();

  int FOriginX = 0;
  int FOriginY = 0;
};

}  // namespace zavli
