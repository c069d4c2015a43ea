#include "components/frame3d.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zavli {

// Palette registration point, for the component registry when it lands:
//   RegisterComponents("Samples", {CFrame3D});

void CFrame3DColor::SetTop(TColor Value) {
  FTop = Value;
  if (FFrame != nullptr) FFrame->Invalidate();
}

void CFrame3DColor::SetBottom(TColor Value) {
  FBottom = Value;
  if (FFrame != nullptr) FFrame->Invalidate();
}

CFrame3D::CFrame3D(TComponent* AOwner)
    : TGraphicControl(AOwner), FOwnColor(std::make_unique<CFrame3DColor>(this)) {
  Frame3DColor = FOwnColor.get();
  SetProperties(2, clGray, clWhite);
}

CFrame3D::~CFrame3D() = default;

void CFrame3D::SetDepth(int Value) {
  FDepth = Value;
  Invalidate();
}

void CFrame3D::SetProperties(int ADepth, TColor ATop, TColor ABottom) {
  FDepth = ADepth;
  if (Frame3DColor != nullptr) {
    Frame3DColor->SetTop(ATop);
    Frame3DColor->SetBottom(ABottom);
  }
  Invalidate();
}

void CFrame3D::DrawFrame3D(int X1, int Y1, int X2, int Y2) {
  if (FDepth <= 0 || Frame3DColor == nullptr) return;  // a negative depth draws no bevel
  // Rings deeper than the rectangle is wide and high lie wholly outside it,
  // so they are not built: a huge Depth then costs no more than a visible one.
  const long long span = std::max(std::llabs(static_cast<long long>(X2) - X1),
                                  std::llabs(static_cast<long long>(Y2) - Y1));
  const int rings = static_cast<int>(std::min<long long>(FDepth, span + 2));

  // Each polyline zig-zags from ring to ring: along the outer corner, one
  // pixel diagonally inwards, back along the next corner, and so on.
  std::vector<TPoint> upperLeft(static_cast<std::size_t>(rings) * 3);
  std::vector<TPoint> lowerRight(upperLeft.size());
  for (int k = 0; k < rings; ++k) {
    const TPoint p{X1 + k, Y2 - k};
    const TPoint q{X1 + k, Y1 + k};
    const TPoint r{X2 - k, Y1 + k};
    const TPoint s{X2 - k, Y2 - k};
    const std::size_t at = static_cast<std::size_t>(k) * 3;
    const bool even = k % 2 == 0;
    upperLeft[at] = even ? p : r;
    upperLeft[at + 1] = q;
    upperLeft[at + 2] = even ? r : p;
    lowerRight[at] = even ? p : r;
    lowerRight[at + 1] = s;
    lowerRight[at + 2] = even ? r : p;
  }
  TCanvas* canvas = Canvas();
  canvas->Pen.Color = Frame3DColor->GetTop();
  canvas->Polyline(upperLeft);
  canvas->Pen.Color = Frame3DColor->GetBottom();
  canvas->Polyline(lowerRight);
}

void CFrame3D::Paint() { DrawFrame3D(0, 0, Width - 1, Height - 1); }

}  // namespace zavli
