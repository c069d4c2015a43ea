/*
 * Forwards drawing and measuring to the canvas of the parent's surface. Each call first goes
 * through Target, which looks the surface up afresh and loads this canvas's tools onto it, then
 * adds the control's Left and Top to the coordinates. Nothing about the surface is cached, so a
 * new parent or position takes effect at the next call.
 */
#include "platform/graphics/control_canvas.h"

#include <vector>

#include "platform/graphics/graphic_control.h"

namespace zavli {

TCanvas* TControlCanvas::Target() {
  TGraphicSurface* parent = FControl.GetParent();
  TCanvas* surface = parent != nullptr ? parent->SurfaceCanvas() : nullptr;
  if (surface == nullptr) return nullptr;
  // The surface canvas is shared by every control on it, so the tools are
  // put on it again for every primitive.
  surface->Pen = Pen;
  surface->Brush = Brush;
  // Assign compares first, so an unchanged font raises no OnChange on the surface's font.
  surface->Font.Assign(Font);
  return surface;
}

void TControlCanvas::Polyline(std::span<const TPoint> Points) {
  TCanvas* surface = Target();
  if (surface == nullptr) return;
  // The caller's points are const, so a copy is shifted.
  std::vector<TPoint> moved(Points.begin(), Points.end());
  for (TPoint& point : moved) {
    point.X += FControl.Left;
    point.Y += FControl.Top;
  }
  surface->Polyline(moved);
}

void TControlCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  TCanvas* surface = Target();
  if (surface == nullptr) return;
  surface->Rectangle(X1 + FControl.Left, Y1 + FControl.Top, X2 + FControl.Left, Y2 + FControl.Top);
}

void TControlCanvas::TextOut(int X, int Y, const std::string& Text) {
  TCanvas* surface = Target();
  if (surface == nullptr) return;
  surface->TextOut(X + FControl.Left, Y + FControl.Top, Text);
}

int TControlCanvas::TextWidth(const std::string& Text) {
  // Measuring needs Target too, since the surface must hold this control's font to give its size.
  TCanvas* surface = Target();
  return surface != nullptr ? surface->TextWidth(Text) : 0;
}

int TControlCanvas::TextHeight(const std::string& Text) {
  TCanvas* surface = Target();
  return surface != nullptr ? surface->TextHeight(Text) : 0;
}

}  // namespace zavli
