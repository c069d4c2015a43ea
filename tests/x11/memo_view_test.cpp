// The memo's view on a real X server (Xvfb), in this process: the text it
// shows follows a bounded list of lines as the list lets its oldest go.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/forms/application.h"
#include "platform/forms/form.h"
#include "platform/forms/std_controls.h"
#include "platform/loop/clock.h"
#include "tests/x11/on_xvfb.h"

// Last: the toolkit's X headers define names (None, Bool) that others use.
#include <FL/Fl.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

// The memo draws text, so the font libraries load in this process and keep
// their allocations for its life; LeakSanitizer is told so (tests/lsan.supp),
// as it is for every program with a window that the tests start.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" ZAVLI_SOURCE_DIR "/tests/lsan.supp";
}

namespace zavli {
namespace {

class MemoForm : public TForm {
 public:
  explicit MemoForm(TComponent* owner) : TForm(owner) {
    Name = "MemoForm";
    Width = 300;
    Height = 200;
    Memo = new TMemo(this);
    Memo->Name = "Memo";
    Memo->Parent = this;
    Memo->Width = 280;
    Memo->Height = 180;
  }
  const char* ClassName() const noexcept override { return "TMemoForm"; }
  TMemo* Memo;
};

// The text widget of the first window on screen, once there is one.
Fl_Text_Display* ShownMemo(TApplication& app) {
  const uint64_t deadline = GetTickCount64() + 10000;
  while (Fl::first_window() == nullptr && GetTickCount64() < deadline) app.ProcessMessages();
  Fl_Window* window = Fl::first_window();
  if (window == nullptr) return nullptr;
  for (int i = 0; i < window->children(); ++i) {
    if (auto* text = dynamic_cast<Fl_Text_Display*>(window->child(i))) return text;
  }
  return nullptr;
}

std::string Shown(Fl_Text_Display& memo) {
  char* text = memo.buffer()->text();
  std::string shown = text;
  std::free(text);
  return shown;
}

std::string Expected(const TStrings& lines) {
  std::string text = lines.GetText();
  if (!text.empty()) text.pop_back();
  return text;
}

using MemoView = testing::OnXvfb;

TEST_F(MemoView, FollowsABoundedListAsItsOldestLinesGo) {
  {
    TApplication app(std::move(windows));
    app.Initialize();
    MemoForm* form = nullptr;
    app.CreateForm(form);
    form->Memo->Lines().SetMaxCount(8);
    form->Memo->Lines().Add("before the window");
    form->Show();
    Fl_Text_Display* memo = ShownMemo(app);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(Shown(*memo), "before the window");
    for (int i = 0; i < 40; ++i) {
      form->Memo->Lines().Add("line " + std::to_string(i));
      ASSERT_EQ(Shown(*memo), Expected(form->Memo->Lines())) << "after line " << i;
    }
    form->Memo->Lines().SetMaxCount(1);
    form->Memo->Lines().Add("alone");
    EXPECT_EQ(Shown(*memo), "alone");
    form->Memo->Lines().Clear();
    EXPECT_EQ(Shown(*memo), "");
  }
}

}  // namespace
}  // namespace zavli
