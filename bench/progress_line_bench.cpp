// What the progress line costs a transfer: the zavli_ftp binary downloads
// and uploads one large file through a local vsftpd, once with standard
// output and standard error on /dev/null (no progress line), once with
// standard error on a pseudo-terminal (the line drawn, the dialogue thrown
// away) and once with both on it (as at a terminal). Each is run several
// times, alternating; the medians of wall and CPU time are printed, with
// their ratios (and those of the least times) to the run without the line,
// and the carriage returns seen (one per redraw, two per erasure). Set
// ZAVLI_FTP_QUIET=1 for a control run in which no line is drawn at all: its
// ratios show the noise of the machine.
//
//   progress_line_bench [MiB [rounds]]     (default 256 and 3; needs root for vsftpd)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/vsftpd_server.h"

namespace zavli {
namespace {

enum class Where { kNowhere, kErrorOnTerminal, kBothOnTerminal };
const char* const kWhereNames[] = {"no terminal", "stderr on a pty", "both on a pty"};

struct Run {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the tool
  long redraws = 0;
  int status = -1;
};

Run RunTool(const std::vector<std::string>& argv, const std::string& resultFile, Where where) {
  int master = -1;
  int slave = -1;
  if (where != Where::kNowhere) {
    termios raw{};
    ::cfmakeraw(&raw);
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 40;
    if (::openpty(&master, &slave, nullptr, &raw, &size) != 0) return {};
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(where == Where::kBothOnTerminal ? slave : null, 1);
    ::dup2(where == Where::kNowhere ? null : slave, 2);
    ::unsetenv("DISPLAY");
    ::setenv("ZAVLI_FTP_RESULT_FILE", resultFile.c_str(), 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Run run;
  if (slave >= 0) {
    ::close(slave);
    // Read as a terminal window would, as fast as it comes.
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      run.redraws += std::count(buffer, buffer + n, '\r');
    }
    ::close(master);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void Measure(const char* title, const std::vector<std::string>& argv, const std::string& resultFile, int rounds,
             int64_t mib) {
  std::vector<double> wall[3];
  std::vector<double> cpu[3];
  long redraws[3] = {};
  bool failed = false;
  for (int round = 0; round < rounds; ++round) {
    for (int where = 0; where < 3; ++where) {
      const Run run = RunTool(argv, resultFile, static_cast<Where>(where));
      failed = failed || run.status != 0;
      wall[where].push_back(run.wall);
      cpu[where].push_back(run.cpu);
      redraws[where] = std::max(redraws[where], run.redraws);
    }
  }
  std::printf("%s%s\n", title, failed ? "  (a run failed!)" : "");
  const double baseWall = Median(wall[0]);
  const double baseCpu = Median(cpu[0]);
  for (int where = 0; where < 3; ++where) {
    const double w = Median(wall[where]);
    const double c = Median(cpu[where]);
    std::printf("  %-16s wall %.3f s (%.0f MiB/s, x%.3f; least x%.3f)  CPU %.3f s (x%.3f; least x%.3f)",
                kWhereNames[where], w, static_cast<double>(mib) / w, w / baseWall,
                Least(wall[where]) / Least(wall[0]), c, c / baseCpu, Least(cpu[where]) / Least(cpu[0]));
    if (where != 0) std::printf("  at most %ld carriage returns", redraws[where]);
    std::printf("\n");
  }
}

int Main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fixtures::VsftpdServer server;
  if (!server.Unavailable().empty()) {
    std::fprintf(stderr, "progress_line_bench: %s\n", server.Unavailable().c_str());
    return 2;
  }
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const std::string work = server.Root() + "/../work";
  std::filesystem::create_directories(work);
  // Zeros, sparse: what the bytes are does not matter here, only how many.
  {
    std::ofstream(server.Root() + "/big.bin", std::ios::binary);
  }
  std::filesystem::resize_file(server.Root() + "/big.bin", static_cast<std::uintmax_t>(mib) << 20);
  std::printf("zavli_ftp, %lld MiB through vsftpd on %s, passive, binary, %d rounds, medians\n",
              static_cast<long long>(mib), host.c_str(), rounds);
  const std::string tool = ZAVLI_FTP_BINARY;
  const std::string result = work + "/result.txt";
  Measure("download",
          {tool, "bench", host, "anonymous", "x", "/", "big.bin", work + "/get.bin", "get", "1", "0", "1", "1", "1"},
          result, rounds, mib);
  Measure("upload",
          {tool, "bench", host, "anonymous", "x", "/upload", "put.bin", server.Root() + "/big.bin", "put", "1", "0",
           "1", "1", "1"},
          result, rounds, mib);
  std::filesystem::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace zavli

int main(int argc, char** argv) { return zavli::Main(argc, argv); }
