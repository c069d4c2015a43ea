#pragma once

#include <memory>

#include "platform/graphics/canvas.h"
#include "platform/graphics/graphic_surface.h"
#include "platform/vcl/component.h"

namespace zavli {

// A control without a window of its own: it paints on its parent's surface
// through its Canvas, inside the rectangle Left, Top, Width, Height of the
// parent. The parent's paint cycle calls Paint for every visible control;
// Invalidate asks for such a repaint later.
class TGraphicControl : public TComponent {
 public:
  explicit TGraphicControl(TComponent* AOwner);
  ~TGraphicControl() override;

  const char* ClassName() const noexcept override { return "TGraphicControl"; }

  TGraphicSurface* GetParent() const { return FParent; }
  // Moves the control onto another surface (or none), invalidating its
  // rectangle on both. Callable from anywhere.
  void SetParent(TGraphicSurface* Value);
  // The canvas that paints this control, with (0, 0) at its upper left corner.
  TCanvas* Canvas() const { return FCanvas.get(); }
  // Places the control and asks for its old and new rectangles to be
  // repainted. Callable from anywhere.
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  // The control's rectangle in its parent's coordinates.
  TRect BoundsRect() const { return {Left, Top, Left + Width, Top + Height}; }
  // Asks the parent to repaint the control later; does nothing without a
  // parent or while the control is hidden. Callable from anywhere.
  void Invalidate();
  // Draws the whole control; called by the parent's paint cycle (and by
  // nobody else) for a visible control. The base draws nothing.
  virtual void Paint() {}

  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool Visible = true;

 private:
  TGraphicSurface* FParent = nullptr;
  std::unique_ptr<TCanvas> FCanvas;
};

}  // namespace zavli
