#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli::testing {

// The names in a folder, hidden ones included.
inline std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A uid and gid that no account of the machine has, for the other user of a
// shared folder: files are given to it with chown, and a run made as it
// through setpriv.
constexpr uid_t kOtherUid = 61919;
constexpr gid_t kOtherGid = 61919;

// The command that runs what follows it as kOtherUid (setpriv, from
// util-linux); empty when this process cannot do that (not root, no
// setpriv).
inline std::vector<std::string> AsOtherUser() {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return {};
  std::vector<std::string> wrapper = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUid),
                                      "--regid=" + std::to_string(kOtherGid), "--clear-groups", "--"};
  std::vector<std::string> probe(wrapper.begin() + 1, wrapper.end());
  probe.push_back("/bin/true");
  if (RunChild(wrapper.front(), probe, "/").status != 0) return {};
  return wrapper;
}

// A run of the tool in the background, its output into files, for a test
// that acts on it while it runs; through Wrapper (a command and its
// arguments that runs the tool, such as AsOtherUser()) when one is given.
class RunningTool {
 public:
  RunningTool(const BinaryCopy& tool, const std::vector<std::string>& args, const ChildEnvironment& env,
              const std::vector<std::string>& wrapper = {})
      : outPath_(tool.dir.File("out.txt")), errPath_(tool.dir.File("err.txt")) {
    const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat info {};
    if (::fstat(err, &info) == 0) errInode_ = info.st_ino;
    std::string program = tool.program;
    std::vector<std::string> all = args;
    if (!wrapper.empty()) {
      all.insert(all.begin(), program);
      all.insert(all.begin(), wrapper.begin() + 1, wrapper.end());
      program = wrapper.front();
    }
    pid_ = SpawnChild(program, all, tool.Work(), out, err, env);
    ::close(out);
    ::close(err);
  }
  ~RunningTool() {
    if (pid_ > 0 && !Ended(0)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // Whether the tool has ended within timeoutMs; its wait status is kept.
  bool Ended(int timeoutMs) {
    if (ended_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) return ended_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  int Status() const { return status_; }
  // The exit status of a run that ended by itself, -1 otherwise.
  int ExitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  std::string Out() const { return ReadFile(outPath_); }
  std::string Err() const { return ReadFile(errPath_); }
  // Whether err.txt is still the file the run was given as standard error.
  bool ErrIsTheRunsOwn() const {
    struct stat info {};
    return ::stat(errPath_.c_str(), &info) == 0 && info.st_ino == errInode_;
  }

 private:
  std::string outPath_;
  std::string errPath_;
  ino_t errInode_ = 0;
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
};

// Waits up to five seconds for Flag, polling.
inline bool WaitFor(const std::atomic<bool>& Flag) {
  for (int i = 0; i < 500 && !Flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Flag;
}

}  // namespace zavli::testing
