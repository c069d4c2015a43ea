#pragma once

#include <cstdint>
#include <string>

#include "components/frame3d.h"
#include "platform/graphics/font.h"

namespace zavli {

// A progress bar inside a CFrame3D bevel: the done part from the left in
// ProgressBarColor, the rest in BackGroundBarColor, and optionally the
// percentage centred over both. Setting the range, position or colours draws
// the bar at once (so that progress shows while a long operation holds the
// loop); the frame and text visibility are repainted later.
class CProgressBar3D : public CFrame3D {
 public:
  explicit CProgressBar3D(TComponent* AOwner);
  ~CProgressBar3D() override;

  const char* ClassName() const noexcept override { return "CProgressBar3D"; }

  // The range and value. Min also moves the position to itself; a position
  // below Min is raised to it, one above Max shows a full bar. Each write
  // draws the bar at once. Callable from anywhere but a Paint.
  int GetMax() const { return FMax; }
  void SetMax(int Value);
  int GetMin() const { return FMin; }
  void SetMin(int Value);
  int GetPosition() const { return FPosition; }
  void SetPosition(int Value);
  // Adds Step to the position (saturating at the 32-bit limits) and draws.
  void IncPosition();

  TColor GetProgressBarColor() const { return FProgressBarColor; }
  void SetProgressBarColor(TColor Value);
  TColor GetBackGroundBarColor() const { return FBackGroundBarColor; }
  void SetBackGroundBarColor(TColor Value);
  bool GetPercentVisible() const { return FPercentVisible; }
  // Shows or hides the percentage text; repaints later.
  void SetPercentageVisible(bool Value);

  // Value scaled from 0..Range to 0..Extent, truncated towards zero; Extent
  // when Value is beyond Range, 0 for an empty range. Formed in 64 bits, so
  // no range or extent can wrap it.
  static int GetXPosition(std::int64_t Value, int Extent, std::int64_t Range);
  // Draws the bar and its text inside the rectangle (X1, Y1) to (X2, Y2),
  // right and bottom exclusive. Callable from anywhere.
  void DrawBar(int X1, int Y1, int X2, int Y2);
  // The font's change handler: repaints later, measures the text height
  // again and passes the notice on to the handler the font had before.
  void XOnChange(TObject* Sender);
  // Called by the parent's paint cycle.
  void Paint() override;

  // The font of the percentage text: the canvas's own font object. Storing
  // another font here does not change what the canvas draws with.
  TFont* StatusFont = nullptr;
  // The increment of IncPosition.
  int Step = 1;

 private:
  // The bar inside the bevel, drawn now when the control can be seen.
  void DrawBarNow();
  // The bevel's width as the bar sees it: a negative depth insets nothing.
  int Inset() const;

  TColor FProgressBarColor = clBlue;
  TColor FBackGroundBarColor = clBlack;
  int FTextHeight = 10;
  int FTextWidth = 20;
  TNotifyEvent FSavedFontChange;
  int FMax = 100;
  int FMin = 0;
  int FPosition = 0;
  bool FPercentVisible = true;
};

}  // namespace zavli
