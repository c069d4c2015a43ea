#include "platform/loop/application_pump.h"

#include "platform/loop/event_loop.h"

namespace zavli {

namespace {
// One application per process, on its user-interface thread.
bool g_terminated = false;
}  // namespace

void ApplicationProcessMessages() {
  if (EventLoop::Current().ProcessPending()) g_terminated = true;
}

bool ApplicationTerminated() { return g_terminated; }

void SetApplicationTerminated(bool terminated) { g_terminated = terminated; }

}  // namespace zavli
