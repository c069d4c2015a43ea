#pragma once

#include "platform/graphics/canvas.h"

namespace zavli {

class TGraphicControl;

// The canvas of a control without a window: it keeps its own pen, brush and
// font (so that they can be set before the control has a parent, and survive
// a change of parent) and draws on the parent's surface canvas, moved to the
// control's origin. Without a parent surface it draws nothing and measures
// every text as 0 x 0.
class TControlCanvas : public TCanvas {
 public:
  explicit TControlCanvas(TGraphicControl& Control) : FControl(Control) {}

  const char* ClassName() const noexcept override { return "TControlCanvas"; }

  void Polyline(std::span<const TPoint> Points) override;
  void Rectangle(int X1, int Y1, int X2, int Y2) override;
  void TextOut(int X, int Y, const std::string& Text) override;
  int TextWidth(const std::string& Text) override;
  int TextHeight(const std::string& Text) override;

 private:
  // The surface canvas with this canvas's tools put on it, or nullptr.
  TCanvas* Target();

  TGraphicControl& FControl;
};

}  // namespace zavli
