#include "components/progress_bar3d.h"

#include <algorithm>
#include <limits>

namespace zavli {

// Palette registration point, for the component registry when it lands:
//   RegisterComponents("Samples", {CProgressBar3D});

CProgressBar3D::CProgressBar3D(TComponent* AOwner) : CFrame3D(AOwner) {
  StatusFont = &Canvas()->Font;
  StatusFont->SetName("Small Fonts");
  StatusFont->SetPitch(fpFixed);
  StatusFont->SetColor(clAqua);
  StatusFont->SetSize(7);
  FSavedFontChange = StatusFont->OnChange;
  Canvas()->Font.OnChange = [this](TObject* Sender) { XOnChange(Sender); };
}

CProgressBar3D::~CProgressBar3D() {
  // The font outlives this part of the object; it must not call back into it.
  Canvas()->Font.OnChange = FSavedFontChange;
}

void CProgressBar3D::SetMax(int Value) {
  FMax = Value;
  DrawBarNow();
}

void CProgressBar3D::SetMin(int Value) {
  FMin = Value;
  FPosition = Value;
  DrawBarNow();
}

void CProgressBar3D::SetPosition(int Value) {
  FPosition = std::max(Value, FMin);
  DrawBarNow();
}

void CProgressBar3D::IncPosition() {
  const std::int64_t next = static_cast<std::int64_t>(FPosition) + Step;
  FPosition = static_cast<int>(std::clamp<std::int64_t>(next, std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max()));
  SetPosition(FPosition);
}

void CProgressBar3D::SetProgressBarColor(TColor Value) {
  FProgressBarColor = Value;
  DrawBarNow();
}

void CProgressBar3D::SetBackGroundBarColor(TColor Value) {
  FBackGroundBarColor = Value;
  DrawBarNow();
}

void CProgressBar3D::SetPercentageVisible(bool Value) {
  FPercentVisible = Value;
  Invalidate();
}

int CProgressBar3D::GetXPosition(std::int64_t Value, int Extent, std::int64_t Range) {
  if (Value > Range) return Extent;
  if (Range == 0) return 0;  // Max equal to Min and the position at Min: an empty bar
  // |Value| <= |Range| < 2^32 and |Extent| <= 2^31, so the product fits.
  return static_cast<int>(Value * Extent / Range);
}

void CProgressBar3D::DrawBar(int X1, int Y1, int X2, int Y2) {
  const std::int64_t value = static_cast<std::int64_t>(FPosition) - FMin;
  const std::int64_t range = static_cast<std::int64_t>(FMax) - FMin;
  const int width = X2 - X1;
  const int fx = X1 + GetXPosition(value, width, range);

  TCanvas* canvas = Canvas();
  canvas->Pen.Color = FBackGroundBarColor;
  canvas->Brush.Style = bsSolid;
  canvas->Brush.Color = FProgressBarColor;
  canvas->Rectangle(X1, Y1, fx, Y2);
  canvas->Brush.Color = FBackGroundBarColor;
  canvas->Rectangle(fx, Y1, X2, Y2);

  if (!FPercentVisible) return;
  const std::string text = std::to_string(GetXPosition(value, 100, range)) + "%";
  canvas->Brush.Style = bsClear;
  FTextWidth = canvas->TextWidth(text);
  canvas->TextOut(X1 + (width >> 1) - (FTextWidth >> 1), Y1 + ((Y2 - Y1) >> 1) - (FTextHeight >> 1), text);
}

void CProgressBar3D::XOnChange(TObject* Sender) {
  Invalidate();
  // Without a parent surface nothing can be measured (the canvas answers 0);
  // the last height is kept until a change can be measured.
  const int height = Canvas()->TextHeight("100%");
  if (height > 0) FTextHeight = height;
  if (FSavedFontChange) FSavedFontChange(Sender);
}

int CProgressBar3D::Inset() const { return std::max(GetDepth(), 0); }

void CProgressBar3D::DrawBarNow() {
  // A hidden control must not show up on its parent, and one without a
  // parent has nowhere to draw.
  if (!Visible || GetParent() == nullptr) return;
  DrawBar(Inset(), Inset(), Width - Inset(), Height - Inset());
}

void CProgressBar3D::Paint() {
  DrawFrame3D(0, 0, Width - 1, Height - 1);
  DrawBar(Inset(), Inset(), Width - Inset(), Height - Inset());
}

}  // namespace zavli
