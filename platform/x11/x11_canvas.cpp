/*
 * Draws lines, boxes and text on the toolkit's current window, shifting coordinates by the canvas
 * origin. Pen colours outlines, Brush fills and Font text. The caller must have made a window
 * current, as a paint cycle or SurfaceCanvas does.
 */
#include "platform/x11/x11_canvas.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <vector>

namespace zavli {

namespace {

void SetColor(TColor color) { fl_color(GetRValue(color), GetGValue(color), GetBValue(color)); }

}  // namespace

void TX11Canvas::Polyline(std::span<const TPoint> Points) {
  if (Points.size() < 2 || fl_gc == nullptr) return;
  std::vector<XPoint> points;
  points.reserve(Points.size());
  for (const TPoint& p : Points) {
    points.push_back({static_cast<short>(p.X + FOriginX), static_cast<short>(p.Y + FOriginY)});
  }
  // This also sets the foreground of fl_gc, which the Xlib call below draws with.
  SetColor(Pen.Color);
  // Thin lines that leave out their last point, as the platform draws them;
  // the toolkit's own line style is put back afterwards.
  XSetLineAttributes(fl_display, fl_gc, 0, LineSolid, CapNotLast, JoinMiter);
  XDrawLines(fl_display, fl_window, fl_gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
  XSetLineAttributes(fl_display, fl_gc, 0, LineSolid, CapButt, JoinMiter);
}

// Corners may come in either order; the right and bottom edges are excluded. From (10, 10) to (20,
// 15) the outline covers 10 by 5 pixels and the fill the inner 8 by 3.
void TX11Canvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  const int left = std::min(X1, X2) + FOriginX;
  const int top = std::min(Y1, Y2) + FOriginY;
  const int width = std::abs(X2 - X1);
  const int height = std::abs(Y2 - Y1);
  if (width == 0 || height == 0) return;
  if (Brush.Style == bsSolid && width > 2 && height > 2) {
    SetColor(Brush.Color);
    fl_rectf(left + 1, top + 1, width - 2, height - 2);
  }
  SetColor(Pen.Color);
  fl_rect(left, top, width, height);
}

void TX11Canvas::SelectFont() {
  const Fl_Font face = Font.GetPitch() == fpFixed ? FL_COURIER : FL_HELVETICA;
  // Points become pixels at 96 per inch, rounded by the added 36: size 8 gives 804 / 72 = 11.
  fl_font(face, std::max(1, (Font.GetSize() * 96 + 36) / 72));
}

void TX11Canvas::TextOut(int X, int Y, const std::string& Text) {
  SelectFont();
  const int x = X + FOriginX;
  const int y = Y + FOriginY;
  if (Brush.Style == bsSolid) {
    SetColor(Brush.Color);
    fl_rectf(x, y, TextWidth(Text), TextHeight(Text));
  }
  SetColor(Font.GetColor());
  // Y is the top of the text, but fl_draw wants the baseline: with height 14 and descent 3 it lies
  // 11 lower.
  fl_draw(Text.c_str(), static_cast<int>(Text.size()), x, y + fl_height() - fl_descent());
}

int TX11Canvas::TextWidth(const std::string& Text) {
  SelectFont();
  return static_cast<int>(fl_width(Text.c_str(), static_cast<int>(Text.size())) + 0.5);
}

int TX11Canvas::TextHeight(const std::string&) {
  SelectFont();
  return fl_height();
}

}  // namespace zavli
