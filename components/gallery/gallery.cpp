// A window that shows the drawn support components for a person to look at:
// a 3D frame, a 3D progress bar that runs from 0 to 100% again and again, and
// the drive information component's answers for every drive (also written to
// standard output). "--still" keeps the bar at 50%, for screenshots.

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/frame3d.h"
#include "components/progress_bar3d.h"
#include "components/quick_drives.h"
#include "platform/graphics/graphic_control.h"
#include "platform/loop/event_loop.h"
#include "platform/x11/surface_window.h"
#include "platform/x11/x11_window_system.h"

namespace {

using namespace zavli;

// Lines of text painted through the control's canvas.
class TTextBlock : public TGraphicControl {
 public:
  explicit TTextBlock(std::vector<std::string> lines) : TGraphicControl(nullptr), FLines(std::move(lines)) {}
  void Paint() override {
    Canvas()->Brush.Style = bsClear;
    Canvas()->Font.SetName("Sans");
    Canvas()->Font.SetPitch(fpVariable);
    Canvas()->Font.SetColor(clBlack);
    Canvas()->Font.SetSize(8);
    int y = 0;
    for (const std::string& line : FLines) {
      Canvas()->TextOut(0, y, line);
      y += Canvas()->TextHeight(line) + 2;
    }
  }

 private:
  std::vector<std::string> FLines;
};

std::vector<std::string> DriveAnswers() {
  std::vector<std::string> lines;
  TQuickDrives drives(nullptr);
  for (int drive = 1; drive <= 26; ++drive) {
    drives.SetDrive(drive);
    if (!drives.GetExists()) continue;
    char line[512];
    std::snprintf(line, sizeof line, "%s  %s  %s  label \"%s\"  serial %08X  free %lld of %lld bytes",
                  drives.GetRoot().c_str(), drives.GetType().c_str(), drives.GetFileSystem().c_str(),
                  drives.GetLabel().c_str(), static_cast<unsigned>(drives.GetSerial()),
                  static_cast<long long>(drives.GetFreeSpace()), static_cast<long long>(drives.GetUsedSpace()));
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  const bool still = argc > 1 && std::strcmp(argv[1], "--still") == 0;
  const std::vector<std::string> answers = DriveAnswers();
  for (const std::string& line : answers) std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  std::unique_ptr<TX11WindowSystem> windows = TX11WindowSystem::Open();
  if (windows == nullptr) {
    std::fprintf(stderr, "gallery: no X display can be opened\n");
    return 1;
  }
  EventLoop& loop = EventLoop::Current();
  windows->Attach(loop);

  // The controls first: the window refers to them until it goes.
  CFrame3D frame(nullptr);
  frame.SetBounds(16, 16, 200, 60);
  CProgressBar3D bar(nullptr);
  bar.SetBounds(16, 96, 204, 24);  // an inner width of 200 pixels
  bar.SetPosition(50);
  TTextBlock text(answers);
  text.SetBounds(16, 140, 608, 150);
  TSurfaceWindow window("zavli_ftp gallery", 640, 300, clSilver);
  window.Add(frame);
  window.Add(bar);
  window.Add(text);
  window.Show();

  EventLoop::TimerId timer = 0;
  std::function<void()> step = [&] {
    bar.SetPosition(bar.GetPosition() >= bar.GetMax() ? bar.GetMin() : bar.GetPosition() + 1);
    timer = loop.AddTimer(40, step);
  };
  if (!still) timer = loop.AddTimer(40, step);
  while (window.IsOpen()) {
    windows->Flush();
    loop.RunOnce();
  }
  loop.CancelTimer(timer);
  return 0;
}
