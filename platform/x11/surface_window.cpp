#include "platform/x11/surface_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <exception>

#include "platform/graphics/graphic_control.h"
#include "platform/loop/event_loop.h"
#include "platform/x11/x11_canvas.h"

namespace zavli {

// Single-buffered, so that a control that draws at once, outside the paint
// cycle, lands on the screen as it would on the platform.
class TSurfaceWidget : public Fl_Window {
 public:
  TSurfaceWidget(TSurfaceWindow& owner, int width, int height) : Fl_Window(width, height), FOwner(owner) { end(); }
  void draw() override { FOwner.PaintAll(); }

 private:
  TSurfaceWindow& FOwner;
};

TSurfaceWindow::TSurfaceWindow(const std::string& Caption, int Width, int Height, TColor Background)
    : FWindow(std::make_unique<TSurfaceWidget>(*this, Width, Height)),
      FCanvas(std::make_unique<TX11Canvas>()),
      FBackground(Background) {
  FWindow->copy_label(Caption.c_str());
  FWindow->xclass("zavli_ftp");
}

TSurfaceWindow::~TSurfaceWindow() {
  for (TGraphicControl* control : FControls) {
    if (control->GetParent() == this) control->SetParent(nullptr);
  }
}

void TSurfaceWindow::Add(TGraphicControl& Control) {
  FControls.push_back(&Control);
  Control.SetParent(this);
}

void TSurfaceWindow::Show() { FWindow->show(); }

bool TSurfaceWindow::IsOpen() const { return FWindow->shown() && FWindow->visible(); }

TCanvas* TSurfaceWindow::SurfaceCanvas() {
  if (!IsOpen()) return nullptr;
  // Outside the paint cycle a control draws at once: onto the window itself.
  if (!FInPaint) FWindow->make_current();
  return FCanvas.get();
}

void TSurfaceWindow::InvalidateRect(const TRect& Rect) {
  FWindow->damage(FL_DAMAGE_ALL, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top);
}

void TSurfaceWindow::PaintAll() {
  FInPaint = true;
  fl_color(GetRValue(FBackground), GetGValue(FBackground), GetBValue(FBackground));
  fl_rectf(0, 0, FWindow->w(), FWindow->h());
  std::exception_ptr failure;
  for (TGraphicControl* control : FControls) {
    if (!control->Visible) continue;
    // A control that fails must not unwind through the toolkit's drawing,
    // nor keep the controls after it from being painted.
    try {
      control->Paint();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FInPaint = false;
  // Reported from the loop, once the toolkit has finished drawing: the
  // handler may open a box and pump the loop.
  if (failure) EventLoop::Current().AddTimer(0, [failure] { std::rethrow_exception(failure); });
}

}  // namespace zavli
