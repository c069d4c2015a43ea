#pragma once

#include <vector>

#include "platform/graphics/graphic_control.h"
#include "platform/graphics/graphic_surface.h"
#include "platform/graphics/raster_canvas.h"

namespace zavli {

// A surface in memory: graphic controls placed on it draw into its raster
// canvas. It records repaint requests instead of acting on them, so that a
// test can tell whether a control asked for a later repaint or drew at once,
// and runs the paint cycle of a control when asked to.
class TRasterSurface : public TGraphicSurface {
 public:
  TRasterSurface(int Width, int Height, TColor Background = clWhite) : Raster(Width, Height, Background) {}

  TCanvas* SurfaceCanvas() override { return &Raster; }
  void InvalidateRect(const TRect& Rect) override { Invalidated.push_back(Rect); }

  // The paint cycle for one control: paints it when it is visible and
  // forgets the repaint requests. Callable from anywhere but a Paint.
  void PaintControl(TGraphicControl& Control) {
    Invalidated.clear();
    if (Control.Visible) Control.Paint();
  }

  TRasterCanvas Raster;
  std::vector<TRect> Invalidated;
};

}  // namespace zavli
