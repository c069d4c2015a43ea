#include "platform/x11/form_window.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>

#include <exception>
#include <string>
#include <vector>

#include "platform/forms/form.h"
#include "platform/forms/std_controls.h"
#include "platform/loop/event_loop.h"
#include "platform/vcl/resources.h"
#include "platform/x11/look.h"
#include "platform/x11/xpm_source.h"

namespace zavli {

namespace {

// An exception from a model handler must not unwind through the toolkit's C
// code; it goes to the loop's handler, the application's exception box.
template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (...) {
    EventLoop::Current().ReportException(std::current_exception());
  }
}

void StyleText(Fl_Widget& widget, int fontPixels) {
  widget.labelfont(FL_HELVETICA);
  widget.labelsize(fontPixels);
}

}  // namespace

// The top-level window. The close box asks the model to close the form; the
// Escape key, which the toolkit treats as a close request, does nothing, as
// on the tool's first platform.
class TFormWindowWidget : public Fl_Double_Window {
 public:
  TFormWindowWidget(TForm& form)
      : Fl_Double_Window(form.Left, form.Top, form.Width, form.Height), FForm(form) {
    end();
    color(look::ToolkitColor(look::kFace));
    callback([](Fl_Widget*, void* self) { static_cast<TFormWindowWidget*>(self)->CloseRequested(); }, this);
    if (form.Resizable) {
      // A corner box as the resizable part: the window may be resized, and
      // the controls, all above and left of it, keep their place and size
      // as the platform's default anchors do.
      FCorner = new Fl_Box(form.Width - 1, form.Height - 1, 1, 1);
      add(FCorner);
      resizable(FCorner);
      size_range(64, 48);
    } else {
      resizable(nullptr);
    }
  }

  void SetIcon(const std::vector<std::string>& rows) {
    if (rows.empty()) return;
    std::vector<const char*> data;
    for (const std::string& row : rows) data.push_back(row.c_str());
    Fl_Pixmap pixmap(data.data());
    Fl_RGB_Image image(&pixmap, color());
    icon(&image);  // the window keeps a copy
  }

  void CloseRequested() {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    Guarded([this] { FForm.Close(); });
  }

 private:
  TForm& FForm;
  Fl_Box* FCorner = nullptr;
};

// What one control shows; Update brings the widget in line with the model.
class TControlView {
 public:
  explicit TControlView(TControl& control) : FControl(control) {}
  virtual ~TControlView() = default;
  virtual Fl_Widget& Widget() = 0;
  virtual void Update(TControlChange change) {
    if (change == TControlChange::ccVisible) ApplyVisible();
  }

 protected:
  void ApplyVisible() {
    if (FControl.GetVisible()) {
      Widget().show();
    } else {
      Widget().hide();
    }
  }
  void ApplyCaption() {
    Widget().copy_label(look::PlainLabel(FControl.GetCaption()).c_str());
    Widget().redraw();
  }

  TControl& FControl;
};

namespace {

class TButtonView : public TControlView {
 public:
  TButtonView(TButton& button, int fontPixels)
      : TControlView(button), FWidget(button.Left, button.Top, button.Width, button.Height) {
    StyleText(FWidget, fontPixels);
    FWidget.color(look::ToolkitColor(look::kFace));
    FWidget.callback([](Fl_Widget*, void* model) { Guarded([model] { static_cast<TButton*>(model)->Click(); }); },
                     &button);
    ApplyCaption();
  }
  Fl_Widget& Widget() override { return FWidget; }
  void Update(TControlChange change) override {
    if (change == TControlChange::ccCaption) ApplyCaption();
    TControlView::Update(change);
  }

 private:
  Fl_Button FWidget;
};

// A label sizes itself to its text, as the platform's AutoSize label does; its
// box is filled, so a shorter text leaves nothing of the longer one behind.
class TLabelView : public TControlView {
 public:
  TLabelView(TLabel& label, int fontPixels, int formWidth)
      : TControlView(label),
        FWidget(label.Left, label.Top, std::max(formWidth - label.Left, 1), fontPixels + 3) {
    StyleText(FWidget, fontPixels);
    FWidget.box(FL_FLAT_BOX);
    FWidget.color(look::ToolkitColor(look::kFace));
    FWidget.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_CLIP);
    ApplyCaption();
  }
  Fl_Widget& Widget() override { return FWidget; }
  void Update(TControlChange change) override {
    // The caption is taken on every change; the drawing that follows is
    // the window system's, coalesced to the display's refresh.
    if (change == TControlChange::ccCaption) ApplyCaption();
    TControlView::Update(change);
  }

 private:
  Fl_Box FWidget;
};

class TEditView : public TControlView {
 public:
  TEditView(TEdit& edit, int fontPixels) : TControlView(edit), FWidget(edit.Left, edit.Top, edit.Width, edit.Height) {
    FWidget.textfont(FL_HELVETICA);
    FWidget.textsize(fontPixels);
    FWidget.when(FL_WHEN_CHANGED);
    FWidget.callback(
        [](Fl_Widget* widget, void* model) {
          Guarded([&] { static_cast<TEdit*>(model)->SetText(static_cast<Fl_Input*>(widget)->value()); });
        },
        &edit);
    ApplyText();
  }
  Fl_Widget& Widget() override { return FWidget; }
  void Update(TControlChange change) override {
    if (change == TControlChange::ccText) ApplyText();
    TControlView::Update(change);
  }

 private:
  void ApplyText() {
    const std::string& text = static_cast<TEdit&>(FControl).GetText();
    if (text != FWidget.value()) FWidget.value(text.c_str(), static_cast<int>(text.size()));
  }
  Fl_Input FWidget;
};

class TCheckBoxView : public TControlView {
 public:
  TCheckBoxView(TCheckBox& box, int fontPixels)
      : TControlView(box), FWidget(box.Left, box.Top, box.Width, box.Height) {
    StyleText(FWidget, fontPixels);
    FWidget.callback(
        [](Fl_Widget* widget, void* model) {
          Guarded([&] { static_cast<TCheckBox*>(model)->SetChecked(static_cast<Fl_Check_Button*>(widget)->value()); });
        },
        &box);
    ApplyCaption();
    ApplyChecked();
  }
  Fl_Widget& Widget() override { return FWidget; }
  void Update(TControlChange change) override {
    if (change == TControlChange::ccCaption) ApplyCaption();
    if (change == TControlChange::ccChecked) ApplyChecked();
    TControlView::Update(change);
  }

 private:
  void ApplyChecked() { FWidget.value(static_cast<TCheckBox&>(FControl).GetChecked() ? 1 : 0); }
  Fl_Check_Button FWidget;
};

// The memo: an editable text box that wraps at its edge, has no scroll bars
// and always shows its last line after a line was added. Lines go in one at
// a time, so a long run costs one append per line, not a rebuild; the lines
// its list no longer keeps leave from the front.
class TMemoView : public TControlView {
 public:
  TMemoView(TMemo& memo, int fontPixels)
      : TControlView(memo), FWidget(memo.Left, memo.Top, memo.Width, memo.Height) {
    FWidget.buffer(&FBuffer);
    FWidget.textfont(FL_HELVETICA);
    FWidget.textsize(fontPixels);
    FWidget.color(look::ToolkitColor(look::kWindowBackground));
    FWidget.textcolor(look::ToolkitColor(look::kText));
    FWidget.box(FL_DOWN_BOX);
    if (memo.WordWrap) FWidget.wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    if (!memo.ScrollBars) FWidget.scrollbar_width(0);
    if (memo.ReadOnly) FWidget.deactivate();
    Reload();
  }
  ~TMemoView() override { FWidget.buffer(nullptr); }
  Fl_Widget& Widget() override { return FWidget; }
  void Update(TControlChange change) override {
    if (change == TControlChange::ccLineAdded) Append();
    if (change == TControlChange::ccLinesReset) Reload();
    TControlView::Update(change);
  }

 private:
  TStrings& Lines() { return static_cast<TMemo&>(FControl).Lines(); }

  void Reload() {
    std::string text = Lines().GetText();
    if (!text.empty()) text.pop_back();  // no empty line after the last one
    FBuffer.text(text.c_str());
    FShownLines = Lines().Count();
    ShowLastLine();
  }
  void Append() {
    // A bounded list lets its oldest lines go to make room, many at a time:
    // they leave the buffer in one cut.
    const int dropped = FShownLines + 1 - Lines().Count();
    if (dropped < 0 || dropped > FShownLines) return Reload();
    if (dropped > 0) {
      FBuffer.remove(0, FBuffer.skip_lines(0, dropped));
      FShownLines -= dropped;
    }
    const std::string& line = Lines()[Lines().Count() - 1];
    FBuffer.append(FShownLines > 0 ? ("\n" + line).c_str() : line.c_str());
    ++FShownLines;
    ShowLastLine();
  }
  void ShowLastLine() {
    FWidget.insert_position(FBuffer.length());
    FWidget.show_insert_position();
  }

  Fl_Text_Buffer FBuffer;
  Fl_Text_Editor FWidget;
  int FShownLines = 0;
};

}  // namespace

TFormWindow::TFormWindow(TForm& form) : FForm(form) {
  FWindow = std::make_unique<TFormWindowWidget>(form);
  FWindow->copy_label(form.GetCaption().c_str());
  FWindow->xclass("zavli_ftp");
  if (!form.Icon.empty()) FWindow->SetIcon(ParseXpmSource(FindResource(form.Icon)));
  for (int i = 0; i < form.ComponentCount(); ++i) {
    if (auto* control = dynamic_cast<TControl*>(form.Components(i)); control != nullptr && control->Parent == &form) {
      AddView(*control);
    }
  }
}

TFormWindow::~TFormWindow() {
  // The views' widgets are members of the views: take them out of the
  // window before either goes, so that neither frees the other's memory.
  for (auto& [control, view] : FViews) FWindow->remove(view->Widget());
  FViews.clear();
  FWindow.reset();
}

void TFormWindow::AddView(TControl& control) {
  const int fontPixels = look::FontPixels(FForm.FontHeight);
  std::unique_ptr<TControlView> view;
  if (auto* memo = dynamic_cast<TMemo*>(&control)) {
    view = std::make_unique<TMemoView>(*memo, fontPixels);
  } else if (auto* label = dynamic_cast<TLabel*>(&control)) {
    view = std::make_unique<TLabelView>(*label, fontPixels, FForm.Width);
  } else if (auto* button = dynamic_cast<TButton*>(&control)) {
    view = std::make_unique<TButtonView>(*button, fontPixels);
  } else if (auto* edit = dynamic_cast<TEdit*>(&control)) {
    view = std::make_unique<TEditView>(*edit, fontPixels);
  } else if (auto* check = dynamic_cast<TCheckBox*>(&control)) {
    view = std::make_unique<TCheckBoxView>(*check, fontPixels);
  } else {
    return;  // a control kind this backend does not draw
  }
  FWindow->add(view->Widget());
  if (!control.GetVisible()) view->Widget().hide();
  FViews.emplace(&control, std::move(view));
}

void TFormWindow::Show() { FWindow->show(); }

void TFormWindow::Hide() { FWindow->hide(); }

bool TFormWindow::IsShown() const { return FWindow->shown() && FWindow->visible(); }

void TFormWindow::ControlChanged(TControl& control, TControlChange change) {
  if (&control == &FForm) {
    if (change == TControlChange::ccCaption) FWindow->copy_label(FForm.GetCaption().c_str());
    return;
  }
  if (auto it = FViews.find(&control); it != FViews.end()) it->second->Update(change);
}

}  // namespace zavli
