/*
 * Runs an X server and programs on it, and observes them from outside through xdotool, a
 * screenshot and Xlib. XvfbServer::Start yields the display name that the other calls take. Spawn
 * forks the server and the programs alike; an XProcess sends its output to temporary files, so
 * nobody has to drain a pipe while it runs, and the helper tools go through the same class. Each
 * child is reaped once, after which its process id must not be used again.
 */
#include "tests/support/x_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace zavli::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A negative outFd or errFd leaves that stream as inherited, an empty display removes DISPLAY, and
// an empty cwd keeps the current directory.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const std::string& display, int outFd, int errFd, int keepFd = -1,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, so that the whole program can be stopped at once.
    ::setpgid(0, 0);
    if (outFd >= 0) ::dup2(outFd, 1);
    if (errFd >= 0) ::dup2(errFd, 2);
    // Close-on-exec is cleared in the child alone, so just this program keeps the descriptor,
    // under the same number that its arguments can name.
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    if (display.empty()) {
      ::unsetenv("DISPLAY");
    } else {
      ::setenv("DISPLAY", display.c_str(), 1);
    }
    ::unsetenv("WAYLAND_DISPLAY");
    // These come after the display settings, so env can override even DISPLAY.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    // Under LeakSanitizer the program's window libraries must not count as
    // its own leaks (see tests/lsan.supp).
    std::string lsan = "print_suppressions=0:suppressions=" ZAVLI_SOURCE_DIR "/tests/lsan.supp";
    // The runner's own options are kept in front: "a=1" becomes "a=1:print_suppressions=0:" and so
    // on.
    if (const char* old = std::getenv("LSAN_OPTIONS"); old != nullptr && *old != '\0') lsan = std::string(old) + ":" + lsan;
    ::setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// The process id separates test processes running side by side, and the counter separates calls
// within one: in process 41 the first two calls, for "out" and "err", give zavli-x-41-1-out and
// zavli-x-41-2-err.
std::string TempPath(const char* what) {
  static int counter = 0;
  return (std::filesystem::temp_directory_path() /
          ("zavli-x-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + what))
      .string();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits for the child with a deadline; true with *status when it ended.
bool WaitFor(pid_t pid, int timeoutMs, int* status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    // The child is checked before the deadline, so a time limit of 0 still polls once, which
    // Running() relies on. A waitpid result of 0 means that it still runs.
    if (done == pid) return true;
    if (done < 0 || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The negative id addresses the whole process group that Spawn set up, while the wait reaps only
// its leader.
void Stop(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) Stop(pid_);
}

bool XvfbServer::Start(int timeoutMs) {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) return false;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Xvfb writes the display number it chose, once it listens, to the pipe.
  // Without -noreset the server resets whenever its last client leaves (a
  // probe of the test, say), and a client connecting during that reset, such
  // as the tool starting up, is refused and falls back to running headless.
  pid_ = Spawn(xvfb,
               {"-displayfd", std::to_string(pipe[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
               "", "", devnull, devnull, pipe[1]);
  ::close(pipe[1]);
  if (devnull >= 0) ::close(devnull);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    pollfd fd = {pipe[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char c = 0;
    // The parent's write end is closed by now, so a server that dies early gives an end of file
    // here instead of using up the time limit.
    if (::read(pipe[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  ::close(pipe[0]);
  // pid_ stays set on this path, so the destructor still stops a server that was too slow to
  // answer.
  if (number.empty()) return false;
  // Reading "99" and a newline gives ":99".
  display_ = ":" + number;
  return true;
}

XProcess::XProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& display, const std::vector<std::pair<std::string, std::string>>& Env)
    : outPath_(TempPath("out")), errPath_(TempPath("err")) {
  const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = Spawn(program, args, cwd, display, out, err, -1, Env);
  ::close(out);
  ::close(err);
}

XProcess::~XProcess() {
  // Once Wait has reaped the program, its id may belong to another process, so it is stopped only
  // while done_ is false.
  if (!done_ && pid_ > 0) Stop(pid_);
  std::error_code ignored;
  std::filesystem::remove(outPath_, ignored);
  std::filesystem::remove(errPath_, ignored);
}

int XProcess::Wait(int timeoutMs) {
  // A child can be reaped only once, so the first result is kept and later calls return it without
  // waiting.
  if (!done_) {
    int status = 0;
    if (!WaitFor(pid_, timeoutMs, &status)) return -1;
    done_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return status_;
}

// Wait also returns -1 for a program ended by a signal, so done_ decides between the two. It must
// be read second, because Wait sets it.
bool XProcess::Running() { return Wait(0) == -1 && !done_; }

void XProcess::Signal(int signal) const {
  // This reaches the program itself and not its group, unlike Stop.
  if (!done_ && pid_ > 0) ::kill(pid_, signal);
}

// Both streams can be read while the program runs and then hold what it has written so far.
std::string XProcess::Out() const { return Slurp(outPath_); }
std::string XProcess::Err() const { return Slurp(errPath_); }

std::string RunOnDisplay(const std::string& display, const std::string& program,
                         const std::vector<std::string>& args, int timeoutMs, int* status) {
  XProcess process(program, args, "", display);
  const int result = process.Wait(timeoutMs);
  if (status != nullptr) *status = result;
  // The text is read before process is destroyed, which removes the files and kills a helper that
  // overran its limit.
  return process.Out();
}

unsigned long FindVisibleWindow(const std::string& display, const std::string& name, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int status = -1;
    const std::string out =
        RunOnDisplay(display, FindProgram("xdotool"), {"search", "--onlyvisible", "--name", "^" + name + "$"}, 10000,
                     &status);
    // stoul stops at the first line break, so of several matches the first one listed is returned.
    if (status == 0 && !out.empty()) return std::stoul(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

WindowGeometry GeometryOf(const std::string& display, unsigned long window) {
  WindowGeometry g;
  std::istringstream lines(
      RunOnDisplay(display, FindProgram("xdotool"), {"getwindowgeometry", "--shell", std::to_string(window)}));
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // The value is converted before the key is looked at, so every line with '=' must carry a
    // number, even one whose key is not used.
    const int value = std::stoi(line.substr(eq + 1));
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

Screenshot TakeScreenshot(const std::string& display, const std::string& ppmPath) {
  Screenshot shot;
  int status = -1;
  RunOnDisplay(display, FindProgram("import"), {"-window", "root", "-depth", "8", "ppm:" + ppmPath}, 20000, &status);
  if (status != 0) return shot;
  std::ifstream in(ppmPath, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> shot.width >> shot.height >> maxValue;
  // Exactly one byte separates the header from the pixels. Skipping whitespace in general could
  // swallow pixel bytes with values such as 10 or 32.
  in.get();
  if (magic != "P6" || maxValue != 255 || shot.width <= 0 || shot.height <= 0) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than its header promises gives an empty screenshot, not a partly filled one.
  if (!in) return {};
  shot.pixels.resize(bytes.size() / 3);
  for (std::size_t i = 0; i < shot.pixels.size(); ++i) {
    // The three bytes 0x12, 0x34, 0x56 become 0x123456.
    shot.pixels[i] = (std::uint32_t{bytes[3 * i]} << 16) | (std::uint32_t{bytes[3 * i + 1]} << 8) | bytes[3 * i + 2];
  }
  return shot;
}

bool SendCloseRequest(const std::string& display, unsigned long window) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  XSendEvent(x, window, False, NoEventMask, &event);
  // The round trip makes sure that the server has handled the request before the connection
  // closes. A true result says nothing about whether the window has closed.
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

MapWatcher::MapWatcher(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  // Selected on the root, this mask reports its direct children, the top-level windows. The XSync
  // after it puts the selection in force before the constructor returns, so no later mapping is
  // missed.
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);
  display_ = x;
}

MapWatcher::~MapWatcher() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

int MapWatcher::MappedSoFar() {
  auto* x = static_cast<Display*>(display_);
  if (x == nullptr) return -1;
  // The round trip brings in the events the server has sent up to now, and the loop then empties
  // the queue. The count carries over between calls, and a window mapped twice counts twice.
  XSync(x, False);
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == MapNotify) ++mapped_;
  }
  return mapped_;
}

}  // namespace zavli::testing
