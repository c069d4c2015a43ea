#pragma once

#include <cstdint>
#include <functional>

namespace zavli {

// A message window stands in for a hidden window of the thread: a handle that
// receives posted (message, wparam, lparam) triples from the thread's loop.
// Handles are never reused while the process lives long enough to wrap a
// 32-bit generation counter per slot, so a message for a freed window is
// dropped instead of reaching a newer one.
using HWND = uint64_t;

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_USER = 0x0400;

struct TMessage {
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  int64_t Result = 0;
};

using TWndMethod = std::function<void(TMessage&)>;

// All of these act on the calling thread's loop and may be called from any
// handler that runs on it.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND window);

// Queues the message for the window; it runs later from the loop, never inside
// this call. Returns false for a handle that is not (or no longer) allocated.
bool PostMessage(HWND window, uint32_t msg, uint64_t wparam, int64_t lparam);

// The default treatment of a message no window procedure handles: nothing,
// with a result of 0.
int64_t DefWindowProc(HWND window, const TMessage& message);

// Queues the quit message; whoever pumps the queue and takes it decides what
// it means (the application's pump sets its terminated flag).
void PostQuitMessage(int exitCode);

}  // namespace zavli
