#pragma once

#include <string>

namespace zavli {

// The temporary files that must not outlive the program, on one list that
// the handlers of the deadly signals walk: a second SIGTERM, a crash. Each
// is known by the descriptor of its folder and its name there, so removing
// it needs nothing but unlinkat(). A handful at a time; from the loop's
// thread.

// Puts Name in Folder (a descriptor the caller keeps open while it is
// registered) on the list. The slot to unregister it with, or -1 when the
// list is full (the file is then removed by its owner only).
int RegisterTemporaryFile(int Folder, const std::string& Name);
void UnregisterTemporaryFile(int Slot);

// Removes every file on the list. Async-signal-safe: from a signal handler.
void RemoveTemporaryFilesNow();

// Makes a crash (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) remove the files
// on the list and then take the course it would have taken: the handler that
// was there before (a sanitizer's), else death by the same signal. Once, from
// main, before anything is registered.
void InstallCrashCleanup();

}  // namespace zavli
