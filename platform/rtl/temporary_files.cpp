#include "platform/rtl/temporary_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zavli {

namespace {

// A slot is filled while the handlers cannot see it (kFilling) and shown to
// them only once whole (kArmed), so that a signal landing in between never
// reads half a name.
enum : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct TSlot {
  std::atomic<int> State{kFree};
  int Folder = -1;
  char Name[NAME_MAX + 1] = {};
};

constexpr int kSlots = 8;
TSlot gSlots[kSlots];

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr int kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction gPrevious[kCrashSignalCount];

// Room for the handler when the crash is a stack overflow, for a main thread
// that has no alternate stack yet (a sanitizer brings its own).
alignas(16) char gCrashStack[64 * 1024];

extern "C" void HandleCrash(int Signal, siginfo_t* Info, void*) {
  const int savedErrno = errno;
  RemoveTemporaryFilesNow();
  for (int i = 0; i < kCrashSignalCount; ++i) {
    if (kCrashSignals[i] == Signal) sigaction(Signal, &gPrevious[i], nullptr);
  }
  // A fault of an instruction comes again when the handler returns and the
  // instruction runs once more; a signal that was sent (kill, abort) is sent
  // again, to be delivered on return. Either way it meets the handler before
  // ours or the default action.
  if (Info == nullptr || Info->si_code <= 0) raise(Signal);
  errno = savedErrno;
}

}  // namespace

int RegisterTemporaryFile(int Folder, const std::string& Name) {
  if (Folder < 0 || Name.empty() || Name.size() > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].State.compare_exchange_strong(expected, kFilling)) continue;
    gSlots[i].Folder = Folder;
    std::memcpy(gSlots[i].Name, Name.c_str(), Name.size() + 1);
    gSlots[i].State.store(kArmed);
    return i;
  }
  return -1;
}

void UnregisterTemporaryFile(int Slot) {
  if (Slot >= 0 && Slot < kSlots) gSlots[Slot].State.store(kFree);
}

void RemoveTemporaryFilesNow() {
  for (TSlot& slot : gSlots) {
    if (slot.State.load() == kArmed) ::unlinkat(slot.Folder, slot.Name, 0);
  }
}

void InstallCrashCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  stack_t current {};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own {};
    own.ss_sp = gCrashStack;
    own.ss_size = sizeof gCrashStack;
    sigaltstack(&own, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = HandleCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int i = 0; i < kCrashSignalCount; ++i) sigaction(kCrashSignals[i], &action, &gPrevious[i]);
}

}  // namespace zavli
