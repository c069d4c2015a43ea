#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/graphic_surface.h"

namespace zavli {

class TGraphicControl;
class TSurfaceWidget;
class TX11Canvas;

// A top-level X11 window whose whole inside is a surface for graphic
// controls (controls without a window of their own), for a program that
// shows drawn controls by themselves, the gallery. Its paint cycle fills the
// background and paints every visible control added to it, in order. Needs
// the X11 window system attached to the loop; on the loop's thread only.
class TSurfaceWindow : public TGraphicSurface {
 public:
  TSurfaceWindow(const std::string& Caption, int Width, int Height, TColor Background);
  ~TSurfaceWindow();
  TSurfaceWindow(const TSurfaceWindow&) = delete;
  TSurfaceWindow& operator=(const TSurfaceWindow&) = delete;

  // Puts the control on this surface; it is painted from then on. The
  // control must live as long as the window does.
  void Add(TGraphicControl& Control);
  void Show();
  bool IsOpen() const;

  TCanvas* SurfaceCanvas() override;
  void InvalidateRect(const TRect& Rect) override;

 private:
  friend class TSurfaceWidget;
  void PaintAll();

  std::unique_ptr<TSurfaceWidget> FWindow;
  std::unique_ptr<TX11Canvas> FCanvas;
  std::vector<TGraphicControl*> FControls;
  TColor FBackground;
  bool FInPaint = false;
};

}  // namespace zavli
