#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/progress_line.h"
#include "platform/loop/event_loop.h"

namespace zavli {

// The progress line of a run on a terminal: one line on the terminal's
// descriptor, redrawn in place from a loop timer about ten times a second,
// so that a transfer pays a stored count per data event and nothing more.
// It never leaves text behind: whoever prints a line to the same terminal
// erases it first, and the next tick draws it again. On the loop's thread.
class TTerminalProgress {
 public:
  static constexpr uint64_t kRedrawMs = 100;

  // Fd: where to draw (standard error).
  explicit TTerminalProgress(int Fd);
  ~TTerminalProgress();
  TTerminalProgress(const TTerminalProgress&) = delete;
  TTerminalProgress& operator=(const TTerminalProgress&) = delete;

  // From the start of a transfer: redraws from now on, once the first count
  // has come. Total is asked at each redraw: the bytes the whole transfer
  // moves, -1 while unknown.
  void Start(std::function<int64_t()> Total);
  // From every progress event: keeps the count for the next redraw.
  void Update(int64_t Bytes) { FBytes = Bytes; }
  // Before a line goes to the same terminal: the progress line goes away
  // until the next redraw.
  void Erase();
  // At the report: erased for good, no more redraws.
  void Stop();

 private:
  void Arm();
  void Redraw();
  void Write(const std::string& Bytes) const;

  int FFd;
  std::function<int64_t()> FTotal;
  int64_t FBytes = -1;
  EventLoop::TimerId FTimer = 0;
  TRateMeter FRate;
  // What the terminal shows now, and how many columns of it hold text.
  std::string FDrawn;
  std::size_t FDrawnWidth = 0;
};

}  // namespace zavli
