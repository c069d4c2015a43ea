#include "components/frame3d.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/graphics/raster_surface.h"
#include "tests/support/raster_art.h"

namespace zavli {
namespace {

using Picture = std::vector<std::string>;
const std::map<TColor, char> kLegend = {{clSilver, '.'}, {clRed, 'T'}, {clBlue, 'B'}};

// A 6 x 5 frame at (1, 1) of an 8 x 7 surface, so that the picture also shows
// that the frame draws at its own origin and nowhere else.
Picture DrawFrame(int depth) {
  TRasterSurface surface(8, 7, clSilver);
  CFrame3D frame(nullptr);
  frame.SetParent(&surface);
  frame.SetBounds(1, 1, 6, 5);
  frame.SetProperties(depth, clRed, clBlue);
  surface.PaintControl(frame);
  return testing::Art(surface.Raster, kLegend);
}

TEST(Frame3D, DrawsItsBevelRingByRing) {
  struct {
    int depth;
    Picture expected;
  } const cases[] = {
      {0, {"........", "........", "........", "........", "........", "........", "........"}},
      {-4, {"........", "........", "........", "........", "........", "........", "........"}},
      // One ring: the upper-left corner in Top, the lower-right in Bottom; the
      // upper right corner is the end point of both polylines, so neither
      // paints it.
      {1, {"........", ".TTTTT..", ".T....B.", ".T....B.", ".T....B.", ".BBBBBB.", "........"}},
      // Two rings: the polylines step diagonally inwards at the upper right
      // corner and run back; the end of both, the lower left corner of the
      // second ring, stays unpainted.
      {2, {"........", ".TTTTTB.", ".TTTTBB.", ".TT..BB.", ".T.BBBB.", ".BBBBBB.", "........"}},
  };
  for (const auto& c : cases) EXPECT_EQ(DrawFrame(c.depth), c.expected) << "Depth " << c.depth;
}

TEST(Frame3D, HugeDepthStopsWhereTheRingsLeaveTheFrame) {
  // Deeper rings lie wholly outside the rectangle; building them all would
  // take gigabytes.
  EXPECT_EQ(DrawFrame(INT_MAX), DrawFrame(7));
}

TEST(Frame3D, StartsAsASunkenTwoPixelBevel) {
  CFrame3D frame(nullptr);
  EXPECT_EQ(frame.GetDepth(), 2);
  ASSERT_NE(frame.Frame3DColor, nullptr);
  EXPECT_EQ(frame.Frame3DColor->GetTop(), clGray);
  EXPECT_EQ(frame.Frame3DColor->GetBottom(), clWhite);
  EXPECT_TRUE(frame.Visible);
}

TEST(Frame3D, ChangesRepaintLaterAndDrawNothingAtOnce) {
  TRasterSurface surface(8, 7, clSilver);
  CFrame3D frame(nullptr);
  frame.SetParent(&surface);
  frame.SetBounds(1, 1, 6, 5);
  const TRect bounds{1, 1, 7, 6};
  const auto changes = {
      +[](CFrame3D& f) { f.SetDepth(3); },
      +[](CFrame3D& f) { f.SetProperties(1, clRed, clBlue); },
      +[](CFrame3D& f) { f.Frame3DColor->SetTop(clRed); },
      +[](CFrame3D& f) { f.Frame3DColor->SetBottom(clBlue); },
  };
  for (auto change : changes) {
    surface.Invalidated.clear();
    change(frame);
    ASSERT_FALSE(surface.Invalidated.empty());
    EXPECT_EQ(surface.Invalidated.back(), bounds);
  }
  EXPECT_TRUE(testing::PixelsOf(surface.Raster, clSilver).size() == 8u * 7u) << "drew outside the paint cycle";
  EXPECT_EQ(frame.GetDepth(), 1);
  EXPECT_EQ(frame.Frame3DColor->GetTop(), clRed);
}

TEST(Frame3D, PaintsNothingWithoutAParent) {
  CFrame3D frame(nullptr);
  frame.SetBounds(0, 0, 10, 10);
  frame.Paint();
  frame.SetDepth(4);
  frame.Invalidate();
}

TEST(Frame3D, IsFreedWithItsOwner) {
  TComponent owner(nullptr);
  auto* frame = new CFrame3D(&owner);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), frame);
}

}  // namespace
}  // namespace zavli
