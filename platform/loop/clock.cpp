#include "platform/loop/clock.h"

#include <sched.h>
#include <time.h>

namespace zavli {

uint64_t GetTickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // Sleep the whole time even when a signal interrupts the wait.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

}  // namespace zavli
