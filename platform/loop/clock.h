#pragma once

#include <cstdint>

namespace zavli {

// Milliseconds of a monotonic clock, in 64 bits so that nothing wraps during
// the life of a process. Every duration the system measures comes from here.
uint64_t GetTickCount64();

// Blocks the calling thread for the given milliseconds; 0 gives up the rest of
// the thread's time slice.
void Sleep(uint32_t milliseconds);

}  // namespace zavli
