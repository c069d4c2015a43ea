/*
 * Tracks where a windowless control sits and asks its parent surface for repaints. Moves
 * invalidate both before and after the change, because Invalidate reads the current parent and
 * bounds: the first call covers the old place, the second the new.
 */
#include "platform/graphics/graphic_control.h"

#include "platform/graphics/control_canvas.h"

namespace zavli {

TGraphicControl::TGraphicControl(TComponent* AOwner)
    : TComponent(AOwner), FCanvas(std::make_unique<TControlCanvas>(*this)) {}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::SetParent(TGraphicSurface* Value) {
  if (Value == FParent) return;
  Invalidate();
  FParent = Value;
  Invalidate();
}

void TGraphicControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  Invalidate();
  Left = ALeft;
  Top = ATop;
  Width = AWidth;
  Height = AHeight;
  Invalidate();
}

void TGraphicControl::Invalidate() {
  if (FParent != nullptr && Visible) FParent->InvalidateRect(BoundsRect());
}

}  // namespace zavli
