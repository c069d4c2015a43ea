#pragma once

#include "platform/graphics/canvas.h"

namespace zavli {

// What a control without a window of its own needs from the control it sits
// on: a canvas over that control's surface, and a way to ask for a repaint.
// Window backends implement it; so does the in-memory TRasterSurface.
class TGraphicSurface {
 public:
  // The canvas in the surface's own coordinates, or nullptr while nothing can
  // be drawn (no window yet, or the window is hidden). Callable from anywhere.
  virtual TCanvas* SurfaceCanvas() = 0;
  // Asks for the rectangle (surface coordinates) to be repainted later, from
  // the surface's paint cycle; never paints inside the call.
  virtual void InvalidateRect(const TRect& Rect) = 0;

 protected:
  ~TGraphicSurface() = default;
};

}  // namespace zavli
