#pragma once

#include <memory>

#include "platform/graphics/color.h"
#include "platform/graphics/graphic_control.h"
#include "platform/vcl/class_property.h"

namespace zavli {

class CFrame3D;

// The two colours of a CFrame3D's bevel, grouped so that a form designer
// shows them as one property. Writing a colour repaints the frame later.
class CFrame3DColor : public TClassProperty {
 public:
  explicit CFrame3DColor(CFrame3D* AFrame) : FFrame(AFrame) {}

  const char* ClassName() const noexcept override { return "CFrame3DColor"; }

  // The colour of the upper and left edges.
  TColor GetTop() const { return FTop; }
  void SetTop(TColor Value);
  // The colour of the lower and right edges.
  TColor GetBottom() const { return FBottom; }
  void SetBottom(TColor Value);

 private:
  CFrame3D* FFrame;
  TColor FTop = clGray;
  TColor FBottom = clWhite;
};

// A bevelled rectangular frame drawn on its parent: Depth one-pixel rings,
// the upper-left half of each in the Top colour, the lower-right half in the
// Bottom colour. Gray over white (the default) looks sunken.
class CFrame3D : public TGraphicControl {
 public:
  explicit CFrame3D(TComponent* AOwner);
  ~CFrame3D() override;

  const char* ClassName() const noexcept override { return "CFrame3D"; }

  // The number of rings; 0 or less draws no bevel. Writing repaints later.
  int GetDepth() const { return FDepth; }
  void SetDepth(int Value);
  // Sets the depth and both colours at once; repaints later.
  void SetProperties(int ADepth, TColor ATop, TColor ABottom);
  // Draws the bevel of the rectangle with the corners (X1, Y1) and (X2, Y2),
  // both inclusive, on the canvas. Callable from anywhere.
  void DrawFrame3D(int X1, int Y1, int X2, int Y2);
  // Called by the parent's paint cycle.
  void Paint() override;

  // The colours of the bevel. The frame creates and frees its own; another
  // object may be stored here, and stays its owner's to free.
  CFrame3DColor* Frame3DColor = nullptr;

 private:
  int FDepth = 0;
  std::unique_ptr<CFrame3DColor> FOwnColor;
};

}  // namespace zavli
