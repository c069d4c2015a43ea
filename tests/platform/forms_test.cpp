#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/form.h"
#include "platform/forms/std_controls.h"
#include "platform/loop/event_loop.h"
#include "platform/vcl/class_registry.h"
#include "platform/vcl/exceptions.h"

namespace zavli {
namespace {

// Records what the model asks of its window system.
class RecordingWindowSystem : public TWindowSystem {
 public:
  explicit RecordingWindowSystem(std::vector<std::string>& calls) : calls_(calls) {}
  void Attach(EventLoop&) override { calls_.push_back("attach"); }
  void Flush() override {}
  bool CanShowWindows() const override { return true; }
  void CreateWindow(TForm& form) override { calls_.push_back("create " + form.Name); }
  void DestroyWindow(TForm& form) override { calls_.push_back("destroy " + form.Name); }
  void ShowWindow(TForm& form) override {
    // One flag serves all forms, so IsOnScreen tells the truth only while a test shows a single
    // form.
    onScreen_ = true;
    calls_.push_back("show " + form.Name);
  }
  void HideWindow(TForm& form) override {
    onScreen_ = false;
    calls_.push_back("hide " + form.Name);
  }
  void HideApplicationWindow() override { calls_.push_back("hide application"); }
  bool IsOnScreen(const TForm&) const override { return onScreen_; }
  void ControlChanged(TControl& control, TControlChange change) override {
    // The change is logged as its enumerator's number, so reordering TControlChange breaks the
    // expected strings.
    calls_.push_back("changed " + control.Name + " " + std::to_string(static_cast<int>(change)));
  }
  void MessageBox(const std::string& caption, const std::string& text, TMessageBoxIcon) override {
    calls_.push_back("box " + caption + "|" + text);
  }

 private:
  std::vector<std::string>& calls_;
  bool onScreen_ = false;
};

class TestForm : public TForm {
 public:
  // The name is set at construction, so the log can name the form as soon as its window is
  // created.
  explicit TestForm(TComponent* owner) : TForm(owner) { Name = "Main"; }
  // The reader compares this name with the class in the description's first object line; it is not
  // the C++ name.
  const char* ClassName() const noexcept override { return "TTestForm"; }
  using TForm::FindOwned;
};

class FormsTest : public ::testing::Test {
 protected:
  FormsTest() {
    app = std::make_unique<TApplication>(std::make_unique<RecordingWindowSystem>(calls));
    app->Title = "ZAVLI_FTP";
    app->Initialize();
    // Drops whatever Initialize logged, such as the attach.
    calls.clear();
  }
  // Declared before app, hence destroyed after it: the recorder inside app keeps a reference to
  // this vector and may still write to it during teardown.
  std::vector<std::string> calls;
  std::unique_ptr<TApplication> app;
};

TEST(Strings, TextSplitsAndJoinsAtLineFeeds) {
  TStrings lines;
  std::vector<std::string> added;
  lines.OnAdded = [&](TObject* sender, const std::string& line) {
    EXPECT_EQ(sender, &lines);
    added.push_back(line);
  };
  lines.Add("one");
  lines.Add(" ");
  EXPECT_EQ(lines.GetText(), "one\n \n");
  // A CR before the LF is dropped, an empty line counts, and the last LF ends "c" instead of
  // opening a fifth line.
  lines.SetText("a\r\nb\n\nc\n");
  ASSERT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
  lines.Clear();
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_EQ(added, (std::vector<std::string>{"one", " "}));  // only Add reports a line
}

// A bounded list keeps its last lines: a full one lets its oldest quarter go
// at once, and every line added is still told as one added line.
TEST(Strings, ABoundedListKeepsItsLastLines) {
  TStrings lines;
  std::vector<bool> told;
  lines.SetOwnerHook([&](bool lineAdded) { told.push_back(lineAdded); });
  lines.SetMaxCount(8);
  for (int i = 0; i < 8; ++i) lines.Add(std::to_string(i));
  EXPECT_EQ(lines.Count(), 8);
  // The list is full at 8, so a quarter, 2 lines, goes first ("0" and "1"); 6 remain and the new
  // one makes 7.
  lines.Add("8");
  EXPECT_EQ(lines.GetText(), "2\n3\n4\n5\n6\n7\n8\n");
  for (int i = 9; i < 1000; ++i) {
    lines.Add(std::to_string(i));
    ASSERT_LE(lines.Count(), 8);
    ASSERT_GE(lines.Count(), 6);
    ASSERT_EQ(lines[lines.Count() - 1], std::to_string(i));
  }
  // 8 + 1 + 991 calls of Add give 1000 notices, all true: dropping old lines raises no notice of
  // its own.
  EXPECT_EQ(told, std::vector<bool>(1000, true));

  // Text set as a whole is cut to exactly the bound: of ten lines the last eight stay, with no
  // extra quarter removed.
  lines.SetText("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n");
  EXPECT_EQ(lines.GetText(), "c\nd\ne\nf\ng\nh\ni\nj\n");
  lines.SetMaxCount(3);
  EXPECT_EQ(lines.GetText(), "h\ni\nj\n");
  // A quarter of 1 rounds down to 0, yet one line must still go, or the list would outgrow its
  // bound.
  lines.SetMaxCount(1);
  lines.Add("k");
  lines.Add("l");
  EXPECT_EQ(lines.GetText(), "l\n");
  // Zero lifts the bound: the one line left plus 100 new ones make 101.
  lines.SetMaxCount(0);
  for (int i = 0; i < 100; ++i) lines.Add("m");
  EXPECT_EQ(lines.Count(), 101) << "no bound";
}

TEST_F(FormsTest, ExceptionBoxAppendsAFullStopOnlyWhenMissing) {
  app->ShowException(EConvertError("'abc' is not a valid integer value"));
  app->ShowException(Exception("Already ends."));
  app->ShowException(Exception(""));
  try {
    throw std::runtime_error("plain");
  } catch (...) {
    // Only the sender is passed, so the exception is taken from the one being handled; the call
    // belongs inside the catch block.
    app->HandleException(nullptr);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"box ZAVLI_FTP|'abc' is not a valid integer value.",
                                             "box ZAVLI_FTP|Already ends.", "box ZAVLI_FTP|",
                                             "box ZAVLI_FTP|plain."}));
}

// The window is created, then OnShow runs, then the window is shown. A throw from the handler
// becomes a message box between the last two steps and does not stop the show.
TEST_F(FormsTest, ShowRunsOnShowFirstAndSurvivesItsException) {
  TestForm* form = nullptr;
  app->CreateForm(form);
  form->OnShow = [&](TObject*) {
    calls.push_back("OnShow");
    throw EConvertError("'x' is not a valid integer value");
  };
  form->Show();
  EXPECT_EQ(calls, (std::vector<std::string>{"create Main", "OnShow", "box ZAVLI_FTP|'x' is not a valid integer value.",
                                             "show Main"}));
  EXPECT_TRUE(form->GetVisible());
}

TEST_F(FormsTest, ControlChangesReachTheWindowSystemOnceTheWindowExists) {
  TestForm* form = nullptr;
  app->CreateForm(form);
  auto* memo = new TMemo(form);
  memo->Name = "Memo";
  memo->Parent = form;
  memo->Lines().Add("before the window");  // no window yet: nothing to tell
  form->Show();
  // Forgets the create and show entries, so the expected log holds change notices alone.
  calls.clear();
  memo->Lines().Add("line");
  memo->Lines().Clear();
  form->SetCaption("new caption");
  form->SetCaption("new caption");  // unchanged: no notice
  // 4 comes from Add, 5 from Clear and 0 from the caption, which appears once although it was set
  // twice.
  EXPECT_EQ(calls, (std::vector<std::string>{"changed Memo 4", "changed Memo 5", "changed Main 0"}));
}

TEST_F(FormsTest, HideAsyncTakesEffectAfterTheShowAndCloseEndsTheRun) {
  TestForm* form = nullptr;
  app->CreateForm(form);
  form->OnShow = [&](TObject*) {
    form->HideAsync();
    // Both hides are only queued here, inside the show; ProcessMessages carries them out later in
    // the order they were asked for.
    app->HideAsync();
  };
  form->Show();
  EXPECT_TRUE(form->IsOnScreen());  // the show completed first
  app->ProcessMessages();
  EXPECT_FALSE(form->IsOnScreen());
  EXPECT_EQ(calls, (std::vector<std::string>{"create Main", "show Main", "hide Main", "hide application"}));
  // Hiding, even of the application, does not end the run; closing the form does.
  EXPECT_FALSE(app->GetTerminated());
  form->Close();
  EXPECT_TRUE(app->GetTerminated());
}

TEST_F(FormsTest, RunEndsWhenASignalClosesTheMainForm) {
  TestForm* form = nullptr;
  app->CreateForm(form);
  // Run shows the form itself, so the signal arrives in the middle of the show, and the loop must
  // still notice it and close the form.
  form->OnShow = [](TObject*) { ::raise(SIGTERM); };
  app->Run();  // would be killed by SIGTERM if the signal were not taken over
  EXPECT_TRUE(app->GetTerminated());
  EXPECT_FALSE(form->GetVisible());
}

TEST_F(FormsTest, ReaderCreatesRegisteredClassesInOrderAndSkipsUnknownOnes) {
  TestForm* form = nullptr;
  app->CreateForm(form);
  // The first object line describes the form passed in; later ones become its components. An
  // unknown class is skipped together with its properties, so Timeout and Options are never looked
  // up.
  ReadFormDescription(*form,
                      "# a form\n"
                      "object Main: TTestForm\n"
                      "  Caption = \"A \\\"quoted\\\" caption\"\n"
                      "  Left = 460\n"
                      "  Font.Height = -11\n"
                      "object Client: TNotLinkedHere\n"
                      "  Timeout = 15\n"
                      "  Options = [ftpAcceptLF, other]\n"
                      "object Memo: TMemo\n"
                      "  Lines = \"DisplayMemo\"\n"
                      "  Width = 305\n"
                      "object Box: TCheckBox\n"
                      "  Checked = true\n"
                      "  Visible = false\n");
  EXPECT_EQ(form->GetCaption(), "A \"quoted\" caption");
  EXPECT_EQ(form->Left, 460);
  EXPECT_EQ(form->FontHeight, -11);
  EXPECT_EQ(form->FindComponent("Client"), nullptr);
  ASSERT_EQ(form->ComponentCount(), 2);
  auto* memo = form->FindOwned<TMemo>("Memo");
  ASSERT_NE(memo, nullptr);
  // The skipped Client leaves no gap: the memo has index 0.
  EXPECT_EQ(form->Components(0), memo);
  EXPECT_EQ(memo->Parent, form);
  EXPECT_EQ(memo->Width, 305);
  EXPECT_EQ(memo->Lines().GetText(), "DisplayMemo\n");
  auto* box = form->FindOwned<TCheckBox>("Box");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->GetChecked());
  EXPECT_FALSE(box->GetVisible());
}

TEST_F(FormsTest, ReaderRefusesFaultyDescriptions) {
  // In order: wrong form class, property before any object, string for a number, unclosed string,
  // unknown property of a known class, missing equals sign, and a word that is no boolean. An
  // unknown class is skipped, but an unknown property is an error.
  const char* faulty[] = {
      "object Main: TOtherForm\n",
      "  Left = 1\n",
      "object Main: TTestForm\n  Left = \"1\"\n",
      "object Main: TTestForm\n  Caption = \"open\n",
      "object Main: TTestForm\nobject M: TMemo\n  Colour = 3\n",
      "object Main: TTestForm\n  Left 1\n",
      "object Main: TTestForm\n  Visible = maybe\n",
  };
  for (const char* text : faulty) {
    TestForm* form = nullptr;
    app->CreateForm(form);
    EXPECT_THROW(ReadFormDescription(*form, text), EReadError) << text;
    // Each text gets a fresh form, so nothing half read carries over to the next.
    delete form;
  }
}

}  // namespace
}  // namespace zavli
