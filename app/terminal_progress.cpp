#include "app/terminal_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/loop/clock.h"
#include "platform/rtl/terminal.h"

namespace zavli {

namespace {

// A terminal that does not tell its width gets the common one.
constexpr int kDefaultColumns = 80;

}  // namespace

TTerminalProgress::TTerminalProgress(int Fd) : FFd(Fd) {}

TTerminalProgress::~TTerminalProgress() { Stop(); }

void TTerminalProgress::Start(std::function<int64_t()> Total) {
  FTotal = std::move(Total);
  FBytes = -1;
  FRate = TRateMeter{};
  if (FTimer == 0) Arm();
}

void TTerminalProgress::Arm() {
  FTimer = EventLoop::Current().AddTimer(kRedrawMs, [this] {
    FTimer = 0;
    Redraw();
    Arm();
  });
}

void TTerminalProgress::Redraw() {
  if (FBytes < 0) return;
  FRate.Add(GetTickCount64(), FBytes);
  const int reported = TerminalColumns(FFd);
  const int columns = reported > 0 ? reported : kDefaultColumns;
  const std::string line = ProgressLine(FBytes, FTotal ? FTotal() : -1, FRate.BytesPerSecond(), columns);
  if (line.empty()) return Erase();
  if (line == FDrawn) return;
  // Blanks cover what a longer line before left, within the terminal's
  // width, so nothing of it stays and nothing wraps.
  const std::size_t width = std::min(std::max(FDrawnWidth, line.size()), static_cast<std::size_t>(columns - 1));
  std::string bytes = "\r" + line;
  if (width > line.size()) bytes.append(width - line.size(), ' ');
  Write(bytes);
  FDrawn = line;
  FDrawnWidth = std::max(width, line.size());
}

void TTerminalProgress::Erase() {
  if (FDrawnWidth == 0) return;
  Write("\r" + std::string(FDrawnWidth, ' ') + "\r");
  FDrawn.clear();
  FDrawnWidth = 0;
}

void TTerminalProgress::Stop() {
  if (FTimer != 0) EventLoop::Current().CancelTimer(FTimer);
  FTimer = 0;
  Erase();
}

void TTerminalProgress::Write(const std::string& Bytes) const {
  // A terminal that refuses the bytes only costs the picture, never the run.
  std::size_t written = 0;
  while (written < Bytes.size()) {
    const ssize_t n = ::write(FFd, Bytes.data() + written, Bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace zavli
