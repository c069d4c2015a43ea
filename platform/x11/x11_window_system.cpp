#include "platform/x11/x11_window_system.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "platform/forms/form.h"
#include "platform/loop/clock.h"
#include "platform/x11/form_window.h"
#include "platform/x11/message_box_window.h"

namespace zavli {

namespace {

constexpr uint32_t kMapMessage = WM_USER + 1;
// One frame at the display's usual refresh of 60 Hz.
constexpr uint64_t kFrameMs = 16;
// The toolkit keeps its own timeouts (drag scrolling, tooltips) and does not
// say when the next is due, so they are serviced by polling while a window is
// on screen; a run without windows on screen never wakes for them.
constexpr uint64_t kToolkitTimeoutPollMs = 50;

}  // namespace

std::unique_ptr<TX11WindowSystem> TX11WindowSystem::Open() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // The connection is ours alone: a program started from here must not
  // inherit it.
  ::fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  fl_open_display(display);
  return std::unique_ptr<TX11WindowSystem>(new TX11WindowSystem());
}

TX11WindowSystem::~TX11WindowSystem() {
  FWindows.clear();
  if (FLoop != nullptr) {
    FLoop->CancelTimer(FDrawTimer);
    FLoop->CancelTimer(FToolkitTimer);
    DeallocateHWnd(FMessageWindow);
  }
  FDisplayWatcher.reset();
  fl_close_display();
}

void TX11WindowSystem::Attach(EventLoop& loop) {
  FLoop = &loop;
  FMessageWindow = AllocateHWnd([this](TMessage& message) { HandleMessage(message); });
  FDisplayWatcher = std::make_unique<IoWatcher>(loop);
  FDisplayWatcher->SetCallback([this](uint32_t) { DisplayReadable(); });
  FDisplayWatcher->Watch(ConnectionNumber(fl_display), IoWatcher::kRead);
}

void TX11WindowSystem::DisplayReadable() {
  // Handles every event read from the connection, runs the toolkit's due
  // timeouts and draws what the events damaged.
  Fl::check();
  FLastDrawTick = GetTickCount64();
  UpdateToolkitTimer();
}

void TX11WindowSystem::Flush() {
  if (FLoop == nullptr) return;
  // Our own requests may have made Xlib read events into its queue; they
  // would never make the descriptor readable again, so they are handled here
  // before the loop waits.
  for (int round = 0; round < 4 && XQLength(fl_display) > 0; ++round) DisplayReadable();
  if (Fl::damage() != 0) {
    const uint64_t now = GetTickCount64();
    if (now - FLastDrawTick >= kFrameMs) {
      Draw();
    } else if (FDrawTimer == 0) {
      FDrawTimer = FLoop->AddTimer(kFrameMs - (now - FLastDrawTick), [this] {
        FDrawTimer = 0;
        Draw();
      });
    }
  }
  XFlush(fl_display);
}

void TX11WindowSystem::Draw() {
  Fl::flush();
  FLastDrawTick = GetTickCount64();
}

void TX11WindowSystem::UpdateToolkitTimer() {
  if (FToolkitTimer != 0 || Fl::first_window() == nullptr) return;
  FToolkitTimer = FLoop->AddTimer(kToolkitTimeoutPollMs, [this] {
    FToolkitTimer = 0;
    DisplayReadable();
  });
}

TFormWindow* TX11WindowSystem::Find(const TForm& form) const {
  const auto it = FWindows.find(&form);
  return it != FWindows.end() ? it->second.get() : nullptr;
}

void TX11WindowSystem::CreateWindow(TForm& form) {
  if (Find(form) == nullptr) FWindows.emplace(&form, std::make_unique<TFormWindow>(form));
}

void TX11WindowSystem::DestroyWindow(TForm& form) { FWindows.erase(&form); }

void TX11WindowSystem::ShowWindow(TForm& form) {
  if (FLoop == nullptr) return;
  PostMessage(FMessageWindow, kMapMessage, reinterpret_cast<uintptr_t>(&form), 0);
}

void TX11WindowSystem::HandleMessage(TMessage& message) {
  if (message.Msg != kMapMessage) return;
  // The form may have gone, or been hidden, since the request was queued.
  for (auto& [form, window] : FWindows) {
    if (reinterpret_cast<uintptr_t>(form) != message.WParam) continue;
    if (!form->GetVisible()) return;
    window->Show();
    Draw();
    UpdateToolkitTimer();
    return;
  }
}

void TX11WindowSystem::HideWindow(TForm& form) {
  if (TFormWindow* window = Find(form)) window->Hide();
  if (FLoop != nullptr) XFlush(fl_display);
}

bool TX11WindowSystem::IsOnScreen(const TForm& form) const {
  const TFormWindow* window = Find(form);
  return window != nullptr && window->IsShown();
}

void TX11WindowSystem::ControlChanged(TControl& control, TControlChange change) {
  for (auto& [form, window] : FWindows) {
    // The control is the form itself or sits on it.
    if (&control == form || control.Parent == form) window->ControlChanged(control, change);
  }
}

void TX11WindowSystem::MessageBox(const std::string& caption, const std::string& text, TMessageBoxIcon) {
  if (FLoop == nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  TMessageBoxWindow box(caption, text);
  box.Show();
  Draw();
  UpdateToolkitTimer();
  bool quit = false;
  while (box.IsOpen()) {
    Flush();
    if (FLoop->RunOnce()) {
      quit = true;
      break;
    }
  }
  box.Close();
  XFlush(fl_display);
  if (quit) FLoop->PostQuit(FLoop->QuitCode());
}

}  // namespace zavli
