/*
 * Draws lines, rectangles and scaled bitmap text into a row-by-row pixel array. Every shape ends
 * in SetPixel, which drops points outside the buffer, so the shapes need no exact clipping of
 * their own; the checks they do make save work. Text sizes derive from CellHeight, which follows
 * the font size, and both drawing and measuring use the same cell, so they agree. SavePpm writes
 * the finished pixels out.
 */
#include "platform/graphics/raster_canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "platform/graphics/bitmap_font.h"
#include "platform/vcl/exceptions.h"

namespace zavli {

// Negative sizes become 0. FPixels is sized from the clamped members, which works because they are
// declared before it.
TRasterCanvas::TRasterCanvas(int Width, int Height, TColor Background)
    : FWidth(std::max(0, Width)),
      FHeight(std::max(0, Height)),
      FPixels(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), Background) {}

TColor TRasterCanvas::Pixel(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return kInvalidColor;
  return FPixels[static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth) + static_cast<std::size_t>(X)];
}

void TRasterCanvas::SetPixel(int X, int Y, TColor Color) {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  FPixels[static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth) + static_cast<std::size_t>(X)] = Color;
}

void TRasterCanvas::Clear(TColor Color) { std::fill(FPixels.begin(), FPixels.end(), Color); }

void TRasterCanvas::Polyline(std::span<const TPoint> Points) {
  // Each segment leaves out its end point and the next one starts there, so a joint is painted
  // once. Fewer than two points draw nothing.
  for (std::size_t i = 1; i < Points.size(); ++i) Line(Points[i - 1], Points[i]);
}

void TRasterCanvas::Line(TPoint From, TPoint To) {
  // A segment that lies wholly beside the buffer paints nothing; skipping it
  // keeps far-off coordinates from costing a walk along every pixel.
  if ((From.X < 0 && To.X < 0) || (From.Y < 0 && To.Y < 0) || (From.X >= FWidth && To.X >= FWidth) ||
      (From.Y >= FHeight && To.Y >= FHeight)) {
    return;
  }
  // Bresenham in all eight octants; the error term is 64-bit so that long
  // segments cannot overflow it. The loop stops before the end point.
  const std::int64_t dx = std::llabs(static_cast<std::int64_t>(To.X) - From.X);
  const std::int64_t dy = -std::llabs(static_cast<std::int64_t>(To.Y) - From.Y);
  const int stepX = From.X < To.X ? 1 : -1;
  const int stepY = From.Y < To.Y ? 1 : -1;
  // dy is kept negative, so error weighs both axes in one sum. From (0, 0) to (3, 1), dx is 3, dy
  // is -1 and error starts at 2; the loop paints (0, 0), (1, 0) and (2, 1), then stops at (3, 1).
  std::int64_t error = dx + dy;
  int x = From.X;
  int y = From.Y;
  while (x != To.X || y != To.Y) {
    SetPixel(x, y, Pen.Color);
    const std::int64_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += stepX;
    }
    if (twice <= dx) {
      error += dx;
      y += stepY;
    }
  }
}

void TRasterCanvas::FillRect(int X1, int Y1, int X2, int Y2, TColor Color) {
  // Clipping up front bounds the loops by the buffer, however large the rectangle. Right and
  // bottom are exclusive, and an inverted range paints nothing.
  const int left = std::max(X1, 0);
  const int top = std::max(Y1, 0);
  const int right = std::min(X2, FWidth);
  const int bottom = std::min(Y2, FHeight);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) SetPixel(x, y, Color);
  }
}

void TRasterCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  if (X2 < X1) std::swap(X1, X2);
  if (Y2 < Y1) std::swap(Y1, Y2);
  if (X1 == X2 || Y1 == Y2) return;
  // The inside is one pixel smaller on every side, so for a rectangle 1 or 2 pixels wide or high
  // it is empty and only the border below is painted.
  if (Brush.Style == bsSolid) FillRect(X1 + 1, Y1 + 1, X2 - 1, Y2 - 1, Brush.Color);
  FillRect(X1, Y1, X2, Y1 + 1, Pen.Color);
  FillRect(X1, Y2 - 1, X2, Y2, Pen.Color);
  FillRect(X1, Y1, X1 + 1, Y2, Pen.Color);
  FillRect(X2 - 1, Y1, X2, Y2, Pen.Color);
}

int TRasterCanvas::CellHeight() const {
  // Points to pixels at 96 pixels per inch, rounded, as the platform's fonts
  // are sized on a standard screen.
  const std::int64_t points = std::llabs(static_cast<std::int64_t>(Font.GetSize()));
  // Adding 36, half of 72, rounds to nearest: size 8 gives 804 / 72 = 11 pixels. A negative size
  // counts by its magnitude, and the lower limit of 1 keeps TextOut from dividing by zero.
  return static_cast<int>(std::clamp<std::int64_t>((points * 96 + 36) / 72, 1, 4096));
}

int TRasterCanvas::CellWidth() const {
  const int height = CellHeight();
  // Keeps the 6 to 8 shape of the cell, rounded: height 11 gives (66 + 4) / 8 = 8.
  return std::max(1, (height * BitmapFont::kCellWidth + BitmapFont::kCellHeight / 2) / BitmapFont::kCellHeight);
}

int TRasterCanvas::TextWidth(const std::string& Text) {
  // The product is 64-bit and then capped, so a very long text cannot overflow the int result.
  const std::int64_t width = static_cast<std::int64_t>(Text.size()) * CellWidth();
  return static_cast<int>(std::min<std::int64_t>(width, INT32_MAX));
}

int TRasterCanvas::TextHeight(const std::string& Text) {
  (void)Text;  // every character has the same cell
  return CellHeight();
}

void TRasterCanvas::TextOut(int X, int Y, const std::string& Text) {
  const int cellWidth = CellWidth();
  const int cellHeight = CellHeight();
  if (Brush.Style == bsSolid) {
    FillRect(X, Y, X + TextWidth(Text), Y + cellHeight, Brush.Color);
  }
  // Each target pixel samples the glyph cell at the proportional position
  // (nearest neighbour), so the face grows and shrinks with the font size.
  int cellX = X;
  for (unsigned char c : Text) {
    // Cells only move right, so once one starts past the right edge the rest cannot show.
    if (cellX >= FWidth) break;
    const std::uint8_t* columns = BitmapFont::Glyph(c);
    for (int ty = 0; ty < cellHeight; ++ty) {
      // ty stays below cellHeight, so row stays within 0 to 7: at height 11, ty 10 gives 80 / 11 =
      // 7.
      const int row = ty * BitmapFont::kCellHeight / cellHeight;
      for (int tx = 0; tx < cellWidth; ++tx) {
        const int column = tx * BitmapFont::kCellWidth / cellWidth;
        // Column 5 is the blank gap between characters and has no entry in the glyph's five
        // columns, so it must be skipped before the lookup.
        if (column >= BitmapFont::kGlyphColumns) continue;
        if ((columns[column] >> row) & 1) SetPixel(cellX + tx, Y + ty, Font.GetColor());
      }
    }
    cellX += cellWidth;
  }
}

void TRasterCanvas::SavePpm(const std::string& Path) const {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (!out) throw EFCreateError("Cannot create file \"" + Path + "\"");
  out << "P6\n" << FWidth << ' ' << FHeight << "\n255\n";
  std::vector<char> row(static_cast<std::size_t>(FWidth) * 3);
  for (int y = 0; y < FHeight; ++y) {
    for (int x = 0; x < FWidth; ++x) {
      const TColor color = Pixel(x, y);
      // PPM wants red, green, blue byte order, while TColor holds red in the low byte, so the
      // components are picked out one by one.
      row[static_cast<std::size_t>(x) * 3 + 0] = static_cast<char>(GetRValue(color));
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<char>(GetGValue(color));
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<char>(GetBValue(color));
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  // Flushing here brings out errors still held in the buffer; a failed earlier write also leaves
  // the stream in a failed state and is caught here.
  if (!out.flush()) throw EFCreateError("Cannot create file \"" + Path + "\"");
}

}  // namespace zavli
