/*
 * Builds a modal error box sized to its text and shows it without waiting. The constructor
 * measures the wrapped text first, since the window's size and the place of the button follow from
 * it. Closing by the button or by the window's own callback only hides the widget, which is what
 * turns IsOpen false; the memory goes with the TMessageBoxWindow.
 */
#include "platform/x11/message_box_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "platform/x11/look.h"

namespace zavli {

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMaxTextWidth = 420;

// The stop icon: a red disc with a white cross.
class TStopIcon : public Fl_Box {
 public:
  TStopIcon(int x, int y) : Fl_Box(x, y, kIconSize, kIconSize) {}
  void draw() override {
    fl_color(fl_rgb_color(0xE0, 0x20, 0x20));
    fl_pie(x(), y(), w(), h(), 0, 360);
    fl_color(FL_WHITE);
    fl_line_style(FL_SOLID | FL_CAP_ROUND, 3);
    // At 32 pixels the inset is 10, so the strokes run from 10 to 21 and leave 10 pixels free on
    // either side.
    const int inset = w() / 4 + 2;
    fl_line(x() + inset, y() + inset, x() + w() - inset - 1, y() + h() - inset - 1);
    fl_line(x() + w() - inset - 1, y() + inset, x() + inset, y() + h() - inset - 1);
    // The line style is shared drawing state: without this reset, later drawing would inherit the
    // thick round strokes.
    fl_line_style(0);
  }
};

}  // namespace

class TMessageBoxWidget : public Fl_Double_Window {
 public:
  TMessageBoxWidget(const std::string& caption, const std::string& text)
      : Fl_Double_Window(0, 0, 10, 10), FCaption(caption), FText(look::PlainLabel(text)) {
    const int fontPixels = look::kDefaultFontPixels;
    fl_font(FL_HELVETICA, fontPixels);
    // The width passed in is the wrapping limit; fl_measure replaces it with the width used. A
    // font must be selected before measuring.
    int textWidth = kMaxTextWidth, textHeight = 0;
    fl_measure(FText.c_str(), textWidth, textHeight, 0);
    textWidth = std::min(textWidth, kMaxTextWidth);
    const int bodyHeight = std::max(kIconSize, textHeight);
    // The button sets the least width: text 10 pixels wide needs 78, so the window becomes 75 + 24
    // = 99.
    const int width = std::max(kMargin * 3 + kIconSize + textWidth, kButtonWidth + 2 * kMargin);
    const int height = kMargin + bodyHeight + kMargin + kButtonHeight + kMargin;
    size(width, height);
    position((Fl::w() - width) / 2, (Fl::h() - height) / 2);
    color(look::ToolkitColor(look::kFace));

    new TStopIcon(kMargin, kMargin);
    auto* message = new Fl_Box(2 * kMargin + kIconSize, kMargin, textWidth, bodyHeight);
    // The toolkit keeps this pointer, not a copy, so the text has to live in a member.
    message->label(FText.c_str());
    message->labelfont(FL_HELVETICA);
    message->labelsize(fontPixels);
    message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    auto* ok = new Fl_Return_Button((width - kButtonWidth) / 2, height - kMargin - kButtonHeight, kButtonWidth,
                                    kButtonHeight, "OK");
    ok->labelsize(fontPixels);
    ok->callback([](Fl_Widget* widget, void*) { widget->window()->hide(); });
    end();

    label(FCaption.c_str());
    xclass("zavli_ftp");
    set_modal();
    callback([](Fl_Widget* widget, void*) { widget->hide(); });
  }

 private:
  std::string FCaption;
  std::string FText;
};

TMessageBoxWindow::TMessageBoxWindow(const std::string& caption, const std::string& text)
    : FWindow(std::make_unique<TMessageBoxWidget>(caption, text)) {}

TMessageBoxWindow::~TMessageBoxWindow() = default;

void TMessageBoxWindow::Show() { FWindow->show(); }

bool TMessageBoxWindow::IsOpen() const { return FWindow->shown() && FWindow->visible(); }

void TMessageBoxWindow::Close() { FWindow->hide(); }

}  // namespace zavli
