#include "components/progress_bar3d.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/raster_surface.h"
#include "tests/support/raster_art.h"

namespace zavli {
namespace {

using Runs = std::vector<std::pair<TColor, int>>;

// A bar of 204 x 20 at the surface's origin: with the default Depth 2 its
// inside is the 200 x 16 rectangle from (2, 2) to (202, 18).
struct BarFixture : ::testing::Test {
  BarFixture() : surface(204, 20, clSilver), bar(nullptr) {
    bar.SetBounds(0, 0, 204, 20);
    bar.SetParent(&surface);
  }
  // The middle row of the bar's inside.
  Runs MiddleRow() const { return testing::Runs(surface.Raster, 10, 2, 200); }
  // Where the percentage text must be: centred on the inside, with the text
  // height the bar knows (textHeight), drawn the same way on a clean canvas.
  std::set<std::pair<int, int>> ExpectedText(const std::string& text, int textHeight) const {
    TRasterCanvas reference(204, 20, clBlack);
    reference.Font.Assign(bar.Canvas()->Font);
    reference.Brush.Style = bsClear;
    const int width = reference.TextWidth(text);
    reference.TextOut(2 + (200 >> 1) - (width >> 1), 2 + (16 >> 1) - (textHeight >> 1), text);
    return testing::PixelsOf(reference, clAqua);
  }

  TRasterSurface surface;
  CProgressBar3D bar;
};

TEST_F(BarFixture, StartsAsAnEmptyBarOfZeroToHundred) {
  EXPECT_EQ(bar.GetMin(), 0);
  EXPECT_EQ(bar.GetMax(), 100);
  EXPECT_EQ(bar.GetPosition(), 0);
  EXPECT_EQ(bar.Step, 1);
  EXPECT_TRUE(bar.GetPercentVisible());
  EXPECT_EQ(bar.GetProgressBarColor(), clBlue);
  EXPECT_EQ(bar.GetBackGroundBarColor(), clBlack);
  EXPECT_EQ(bar.GetDepth(), 2);
  EXPECT_EQ(bar.StatusFont, &bar.Canvas()->Font);
  EXPECT_EQ(bar.StatusFont->GetName(), "Small Fonts");
  EXPECT_EQ(bar.StatusFont->GetPitch(), fpFixed);
  EXPECT_EQ(bar.StatusFont->GetColor(), clAqua);
  EXPECT_EQ(bar.StatusFont->GetSize(), 7);

  surface.PaintControl(bar);
  // The bevel is the frame's (gray over white) ...
  EXPECT_EQ(surface.Raster.Pixel(0, 0), clGray);
  EXPECT_EQ(surface.Raster.Pixel(203, 19), clWhite);
  // ... and the inside all background, with "0%" in aqua over it; the text
  // height is the initial 10 until the font changes.
  EXPECT_EQ(testing::PixelsOf(surface.Raster, clAqua), ExpectedText("0%", 10));
  EXPECT_EQ(testing::PixelsOf(surface.Raster, clBlue).size(), 0u);
}

struct BarCase {
  const char* name;
  int min, max, position;
  int done;  // columns of the done part, outline included
  const char* text;
};

TEST_F(BarFixture, ScalesThePositionOntoTheBar) {
  const BarCase cases[] = {
      {"fresh", 0, 100, 0, 0, "0%"},
      {"half", 0, 100, 50, 100, "50%"},
      {"above Max", 0, 100, 500, 200, "100%"},
      {"a third, truncated", 0, 3, 1, 66, "33%"},
      {"shifted range", 1000, 1010, 1005, 100, "50%"},
      {"Max equal to Min", 5, 5, 5, 0, "0%"},
      {"Max equal to Min, above", 5, 5, 6, 200, "100%"},
      {"products beyond 32 bits", 0, 2000000000, 1000000000, 100, "50%"},
      {"the whole 32-bit range", INT_MIN, INT_MAX, 0, 100, "50%"},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    bar.SetPercentageVisible(false);
    bar.SetMax(c.max);
    bar.SetMin(c.min);
    bar.SetPosition(c.position);
    // The setters draw at once: no paint cycle has run.
    if (c.done == 0) {
      EXPECT_EQ(MiddleRow(), (Runs{{clBlack, 200}}));
    } else if (c.done == 200) {
      EXPECT_EQ(MiddleRow(), (Runs{{clBlack, 1}, {clBlue, 198}, {clBlack, 1}}));
    } else {
      EXPECT_EQ(MiddleRow(), (Runs{{clBlack, 1}, {clBlue, c.done - 2}, {clBlack, 200 - c.done + 1}}));
    }
    bar.SetPercentageVisible(true);
    surface.PaintControl(bar);
    EXPECT_EQ(testing::PixelsOf(surface.Raster, clAqua), ExpectedText(c.text, 10));
  }
}

TEST_F(BarFixture, KeepsThePositionAtOrAboveMin) {
  bar.SetPercentageVisible(false);
  bar.SetMin(30);
  EXPECT_EQ(bar.GetPosition(), 30);
  EXPECT_EQ(MiddleRow(), (Runs{{clBlack, 200}}));
  bar.Step = 5;
  bar.IncPosition();
  EXPECT_EQ(bar.GetPosition(), 35);
  bar.SetPosition(10);
  EXPECT_EQ(bar.GetPosition(), 30);
  bar.Step = -100;
  bar.IncPosition();
  EXPECT_EQ(bar.GetPosition(), 30);
  bar.SetPosition(1000);  // no upper limit
  EXPECT_EQ(bar.GetPosition(), 1000);

  // At the edge of the 32-bit range the sum saturates instead of wrapping.
  bar.SetPosition(INT_MAX - 1);
  bar.Step = 10;
  bar.IncPosition();
  EXPECT_EQ(bar.GetPosition(), INT_MAX);
}

TEST_F(BarFixture, DrawsColoursAtOnceAndTextVisibilityLater) {
  bar.SetPercentageVisible(false);
  bar.SetPosition(50);
  surface.Invalidated.clear();
  bar.SetProgressBarColor(clRed);
  bar.SetBackGroundBarColor(clGreen);
  EXPECT_EQ(MiddleRow(), (Runs{{clGreen, 1}, {clRed, 98}, {clGreen, 101}}));
  EXPECT_TRUE(surface.Invalidated.empty());

  bar.SetPercentageVisible(true);
  EXPECT_FALSE(surface.Invalidated.empty());
  EXPECT_TRUE(testing::PixelsOf(surface.Raster, clAqua).empty()) << "the text waits for the paint cycle";
}

TEST_F(BarFixture, FontChangeMeasuresTheTextHeightAgain) {
  surface.Invalidated.clear();
  bar.StatusFont->SetSize(14);
  EXPECT_FALSE(surface.Invalidated.empty());
  surface.PaintControl(bar);
  const int height = surface.Raster.TextHeight("100%");
  ASSERT_EQ(height, 19);
  EXPECT_EQ(testing::PixelsOf(surface.Raster, clAqua), ExpectedText("0%", height));
}

TEST_F(BarFixture, NegativeDepthDrawsNoBevelAndTheBarFillsTheControl) {
  bar.SetDepth(-3);
  bar.SetPercentageVisible(false);
  bar.SetPosition(50);
  surface.PaintControl(bar);
  EXPECT_EQ(testing::Runs(surface.Raster, 10, 0, 204), (Runs{{clBlack, 1}, {clBlue, 100}, {clBlack, 103}}));
  EXPECT_EQ(testing::PixelsOf(surface.Raster, clGray).size(), 0u);
  EXPECT_EQ(testing::PixelsOf(surface.Raster, clSilver).size(), 0u);
}

TEST(ProgressBar3D, WithoutAParentOrHiddenDrawsNothing) {
  CProgressBar3D bar(nullptr);
  bar.SetBounds(0, 0, 50, 10);
  bar.SetPercentageVisible(false);
  bar.SetMax(10);
  bar.SetPosition(5);
  bar.IncPosition();
  bar.SetProgressBarColor(clRed);
  bar.StatusFont->SetSize(20);  // cannot be measured here; must not break the later drawing
  bar.Paint();
  EXPECT_EQ(bar.GetPosition(), 6);

  TRasterSurface surface(50, 10, clSilver);
  bar.Visible = false;
  bar.SetParent(&surface);
  bar.SetPosition(7);
  EXPECT_EQ(testing::PixelsOf(surface.Raster, clSilver).size(), 500u);
  surface.PaintControl(bar);
  EXPECT_EQ(testing::PixelsOf(surface.Raster, clSilver).size(), 500u);

  bar.Visible = true;
  bar.SetPosition(7);
  EXPECT_EQ(surface.Raster.Pixel(10, 5), clRed);
}

}  // namespace
}  // namespace zavli
