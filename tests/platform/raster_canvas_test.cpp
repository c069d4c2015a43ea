/*
 * Paints on tiny canvases and compares the pixels with pictures made of strings, one string per
 * row and one character per pixel, translated through a shared colour legend. The cases pin down
 * which edge pixels belong to a line, a rectangle or a text cell, and what clipping leaves. Text
 * size, the saved image bytes and the font's change notices are checked directly, without
 * pictures.
 */
#include "platform/graphics/raster_canvas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vcl/exceptions.h"
#include "tests/support/raster_art.h"

namespace zavli {
namespace {

using Picture = std::vector<std::string>;
// Pictures read by role: red is the pen or font, blue the brush, and white the background of a new
// canvas.
const std::map<TColor, char> kLegend = {{clWhite, '.'}, {clRed, '#'}, {clBlue, 'o'}, {clBlack, 'k'}};

TEST(RasterCanvas, LinesAreBresenhamWithoutTheirLastPoint) {
  TRasterCanvas canvas(6, 3);
  canvas.Pen.Color = clRed;
  // Over 5 columns the line falls 2 rows, so y is 2x/5 rounded: 0, 0, 1, 1, 2 for x = 0 to 4. The
  // end point (5, 2) stays white.
  const std::vector<TPoint> shallow = {{0, 0}, {5, 2}};
  canvas.Polyline(shallow);
  EXPECT_EQ(testing::Art(canvas, kLegend), (Picture{"##....", "..##..", "....#."}));

  // A polyline paints its inner points (as the start of the next segment)
  // but not its end.
  TRasterCanvas corner(5, 5);
  corner.Pen.Color = clRed;
  // The first segment paints x = 1 to 3 and the second starts at the corner (4, 1), which closes
  // the gap; (4, 4) is left out.
  const std::vector<TPoint> bend = {{1, 1}, {4, 1}, {4, 4}};
  corner.Polyline(bend);
  EXPECT_EQ(testing::Art(corner, kLegend), (Picture{".....", ".####", "....#", "....#", "....."}));

  // Lines beside the buffer, and a single point, paint nothing.
  TRasterCanvas empty(3, 3);
  empty.Pen.Color = clRed;
  // The line stays left of column 0 while running a billion pixels away, so it also shows that
  // clipping copes with far coordinates.
  const std::vector<TPoint> outside = {{-5, -1}, {-1000000000, 7}};
  empty.Polyline(outside);
  // One point makes no segment, and a last point is not painted.
  const std::vector<TPoint> single = {{1, 1}};
  empty.Polyline(single);
  EXPECT_EQ(testing::Art(empty, kLegend), (Picture{"...", "...", "..."}));
}

struct RectangleCase {
  const char* name;
  int x1, y1, x2, y2;
  TBrushStyle style;
  Picture expected;
};

TEST(RasterCanvas, RectanglesExcludeTheirRightAndBottomEdges) {
  // From (1, 1) to (6, 5) the pen takes the border of columns 1 to 5 and rows 1 to 4, and the
  // brush fills columns 2 to 4 of rows 2 and 3. Equal x values enclose nothing. In the clipped
  // case only the top and right edges fall on the canvas.
  const RectangleCase cases[] = {
      {"solid", 1, 1, 6, 5, bsSolid, {".......", ".#####.", ".#ooo#.", ".#ooo#.", ".#####.", "......."}},
      {"corners swapped", 6, 5, 1, 1, bsSolid, {".......", ".#####.", ".#ooo#.", ".#ooo#.", ".#####.", "......."}},
      {"clear brush", 1, 1, 6, 5, bsClear, {".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."}},
      {"one pixel", 2, 2, 3, 3, bsSolid, {".......", ".......", "..#....", ".......", ".......", "......."}},
      {"empty", 2, 1, 2, 5, bsSolid, {".......", ".......", ".......", ".......", ".......", "......."}},
      {"clipped", -3, 3, 3, 9, bsSolid, {".......", ".......", ".......", "###....", "oo#....", "oo#...."}},
  };
  for (const RectangleCase& c : cases) {
    TRasterCanvas canvas(7, 6);
    canvas.Pen.Color = clRed;
    canvas.Brush.Color = clBlue;
    canvas.Brush.Style = c.style;
    canvas.Rectangle(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(testing::Art(canvas, kLegend), c.expected) << c.name;
  }
}

TEST(RasterCanvas, TextMetricsScaleWithTheFontSize) {
  TRasterCanvas canvas(1, 1);
  struct {
    int size, height, cellWidth;
  } const sizes[] = {{6, 8, 6}, {7, 9, 7}, {8, 11, 8}, {14, 19, 14}, {1, 1, 1}};
  // A cell is as wide as the point size, and its height is size * 8 / 6 rounded to nearest: 8
  // points give 10.67, so 11, and 7 give 9.33, so 9.
  for (const auto& s : sizes) {
    canvas.Font.SetSize(s.size);
    EXPECT_EQ(canvas.TextHeight("100%"), s.height) << s.size << " pt";
    EXPECT_EQ(canvas.TextWidth("100%"), 4 * s.cellWidth) << s.size << " pt";
    EXPECT_EQ(canvas.TextWidth(""), 0);
  }
}

TEST(RasterCanvas, TextDrawsTheGlyphInTheFontColour) {
  // At 6 points a cell is 6 x 8 pixels, the face's own size.
  TRasterCanvas canvas(8, 9);
  canvas.Font.SetSize(6);
  canvas.Font.SetColor(clRed);
  canvas.Brush.Style = bsClear;
  // The cell covers columns 1 to 6 and rows 1 to 8, leaving row 0 and columns 0 and 7 as an
  // untouched margin in both pictures.
  canvas.TextOut(1, 1, "1");
  EXPECT_EQ(testing::Art(canvas, kLegend),
            (Picture{"........", "...#....", "..##....", "...#....", "...#....", "...#....", "...#....", "..###...",
                     "........"}));

  // A solid brush fills the cell behind the glyph.
  canvas.Clear(clWhite);
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = clBlue;
  canvas.TextOut(1, 1, "1");
  EXPECT_EQ(testing::Art(canvas, kLegend),
            (Picture{"........", ".oo#ooo.", ".o##ooo.", ".oo#ooo.", ".oo#ooo.", ".oo#ooo.", ".oo#ooo.", ".o###oo.",
                     ".oooooo."}));
}

TEST(RasterCanvas, SavesAPpmImage) {
  TRasterCanvas canvas(2, 1, clBlack);
  canvas.SetPixel(1, 0, RGB(1, 2, 3));
  const std::string path = ::testing::TempDir() + "raster_canvas_test.ppm";
  canvas.SavePpm(path);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The length is given because the pixel data holds zero bytes, at which a plain literal would
  // end: 11 header bytes plus two pixels of 3 bytes, in red, green, blue order, make 17.
  EXPECT_EQ(bytes.str(), std::string("P6\n2 1\n255\n\0\0\0\1\2\3", 17));
  std::remove(path.c_str());

  EXPECT_THROW(canvas.SavePpm("/nonexistent-dir/x.ppm"), EFCreateError);
}

TEST(Font, RaisesOnChangeForEveryChangeOnly) {
  TFont font;
  int changes = 0;
  TObject* sender = nullptr;
  font.OnChange = [&](TObject* s) {
    ++changes;
    sender = s;
  };
  // Each of the four values must differ from a new font's default, or the count would fall short
  // of 4.
  font.SetSize(12);
  font.SetColor(clAqua);
  font.SetPitch(fpFixed);
  font.SetName("Small Fonts");
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(sender, &font);
  font.SetSize(12);  // the same value is no change
  font.SetName("");  // a font keeps a face name
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(font.GetName(), "Small Fonts");

  TFont other;
  other.Assign(font);
  EXPECT_EQ(other.GetSize(), 12);
  EXPECT_EQ(other.GetColor(), clAqua);
  font.Assign(other);  // nothing differs
  // Still 4 after both assignments: copying into the other font did not call this handler, and
  // assigning equal values back raised nothing.
  EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace zavli
