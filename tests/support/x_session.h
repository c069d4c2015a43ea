#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zavli::testing {

// The full path of a program found on PATH, or empty.
std::string FindProgram(const std::string& name);

// An Xvfb server of its own for one test: it picks a free display number
// itself (-displayfd), so tests may run in parallel, and it is stopped when
// the object goes.
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb with a 1024x768 screen of 24 bits and waits until it accepts
  // clients; false when it could not be started in time.
  bool Start(int timeoutMs = 15000);
  // ":N" once started.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A program run on a display, its two output streams going to files of its
// own; it is killed when the object goes while it still runs.
class XProcess {
 public:
  // Env: variables set for the program on top of the test runner's own.
  XProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
           const std::string& display, const std::vector<std::pair<std::string, std::string>>& Env = {});
  ~XProcess();
  XProcess(const XProcess&) = delete;
  XProcess& operator=(const XProcess&) = delete;

  // Waits up to timeoutMs for the program to end; its exit status, or -1
  // while it still runs (or when a signal ended it).
  int Wait(int timeoutMs);
  bool Running();
  void Signal(int signal) const;
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// Runs a helper (xdotool, import) on the display to its end within the time
// limit; its standard output, and its exit status in *status when given.
std::string RunOnDisplay(const std::string& display, const std::string& program,
                         const std::vector<std::string>& args, int timeoutMs = 10000, int* status = nullptr);

// The id of the visible window with exactly this name, waited for up to
// timeoutMs; 0 when none appears.
unsigned long FindVisibleWindow(const std::string& display, const std::string& name, int timeoutMs = 20000);

// Where a window lies on the screen, as xdotool reports it; -1 for what it
// could not tell.
struct WindowGeometry {
  int x = -1, y = -1, width = -1, height = -1;
};
WindowGeometry GeometryOf(const std::string& display, unsigned long window);

// An image read from a binary PPM, with its pixels as 0xRRGGBB.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};
// The whole screen of the display, through ImageMagick's import; empty on
// failure.
Screenshot TakeScreenshot(const std::string& display, const std::string& ppmPath);

// Asks the window to close as a window manager's close box does (a
// WM_DELETE_WINDOW message); false when the display could not be opened.
bool SendCloseRequest(const std::string& display, unsigned long window);

// Counts the windows that other clients map on the display while it lives,
// so that a test can tell that a program never showed one, not even briefly.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display);
  ~MapWatcher();
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool Ok() const { return display_ != nullptr; }
  // The top-level windows mapped since construction, after a round trip.
  int MappedSoFar();

 private:
  void* display_ = nullptr;
  int mapped_ = 0;
};

}  // namespace zavli::testing
