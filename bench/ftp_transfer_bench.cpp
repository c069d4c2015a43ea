// Downloads and uploads one large file through the FTP engine and through
// Debian's curl, side by side against the same local vsftpd, and prints wall
// time, CPU time and peak memory as "ours / curl = ratio". Each side runs as
// a child process so that getrusage() measures it alone.
//
//   ftp_transfer_bench [MiB]        (default 1024; needs root for vsftpd)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "platform/loop/event_loop.h"
#include "tests/fixtures/vsftpd_server.h"

namespace zavli {
namespace {

struct Usage {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  long rssKiB = 0;  // peak resident set
  int status = -1;
};

Usage RunChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Usage result;
  result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.rssKiB = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The engine's side: one ReceiveAsync or TransmitAsync, run on the loop.
int RunEngine(bool upload, const std::string& port, const std::string& remoteDir, const std::string& remoteName,
              const std::string& localPath) {
  TFtpClient client(nullptr);
  client.HostName = "127.0.0.1";
  client.Port = port;
  client.UserName = "anonymous";
  client.PassWord = "bench";
  client.HostDirName = remoteDir;
  client.HostFileName = remoteName;
  client.SetLocalFileName(localPath);
  client.SetPassive(true);
  client.SetBinary(true);
  int result = -1;
  client.OnRequestDone = [&](TObject*, TFtpRequest, uint16_t Error) {
    result = Error;
    PostQuitMessage(0);
  };
  if (upload) {
    client.TransmitAsync();
  } else {
    client.ReceiveAsync();
  }
  EventLoop::Current().Run();
  return result;
}

void MakeFile(const std::string& path, int64_t bytes) {
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 9));
  std::ofstream out(path, std::ios::binary);
  for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(block.size())) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(block.size()))));
  }
}

void Ratio(const char* what, double ours, double curl, const char* unit) {
  std::printf("  %-12s ours / curl = %.3f / %.3f %s = %.2f\n", what, ours, curl, unit, curl > 0 ? ours / curl : 0.0);
}

void Report(const char* title, const Usage& ours, const Usage& curl) {
  std::printf("%s%s\n", title, ours.status == 0 && curl.status == 0 ? "" : "  (a side failed!)");
  Ratio("wall time", ours.wall, curl.wall, "s");
  Ratio("CPU time", ours.cpu, curl.cpu, "s");
  Ratio("peak memory", static_cast<double>(ours.rssKiB), static_cast<double>(curl.rssKiB), "KiB");
}

bool SameFile(const std::string& a, const std::string& b) {
  return RunChild({"/usr/bin/cmp", "-s", a, b}).status == 0;
}

int Main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--engine") {
    return RunEngine(std::string(argv[2]) == "put", argv[3], argv[4], argv[5], argv[6]);
  }
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  fixtures::VsftpdServer server;
  if (!server.Unavailable().empty()) {
    std::fprintf(stderr, "ftp_transfer_bench: %s\n", server.Unavailable().c_str());
    return 2;
  }
  const std::string port = std::to_string(server.Port());
  const std::string url = "ftp://127.0.0.1:" + port;
  const std::string work = server.Root() + "/../work";
  std::filesystem::create_directories(work);
  MakeFile(server.Root() + "/big.bin", mib << 20);
  MakeFile(server.Root() + "/small.bin", 1 << 20);
  std::printf("%lld MiB through vsftpd on 127.0.0.1:%s, passive, binary\n", static_cast<long long>(mib),
              port.c_str());

  const Usage smallGet = RunChild({self, "--engine", "get", port, "/", "small.bin", work + "/small.ours"});
  const Usage getOurs = RunChild({self, "--engine", "get", port, "/", "big.bin", work + "/get.ours"});
  const Usage getCurl = RunChild({"/usr/bin/curl", "-s", "-o", work + "/get.curl", url + "/big.bin"});
  Report("download", getOurs, getCurl);
  std::printf("  bytes equal: ours %s, curl %s\n", SameFile(work + "/get.ours", server.Root() + "/big.bin") ? "yes" : "NO",
              SameFile(work + "/get.curl", server.Root() + "/big.bin") ? "yes" : "NO");

  const Usage smallPut = RunChild({self, "--engine", "put", port, "/upload", "small.ours", server.Root() + "/small.bin"});
  const Usage putOurs = RunChild({self, "--engine", "put", port, "/upload", "put.ours", server.Root() + "/big.bin"});
  const Usage putCurl = RunChild({"/usr/bin/curl", "-s", "-T", server.Root() + "/big.bin", url + "/upload/put.curl"});
  Report("upload", putOurs, putCurl);
  std::printf("  bytes equal: ours %s, curl %s\n",
              SameFile(server.UploadDir() + "/put.ours", server.Root() + "/big.bin") ? "yes" : "NO",
              SameFile(server.UploadDir() + "/put.curl", server.Root() + "/big.bin") ? "yes" : "NO");

  std::printf("flat memory: peak of ours for 1 MiB / %lld MiB: download %ld / %ld KiB, upload %ld / %ld KiB\n",
              static_cast<long long>(mib), smallGet.rssKiB, getOurs.rssKiB, smallPut.rssKiB, putOurs.rssKiB);
  std::filesystem::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace zavli

int main(int argc, char** argv) { return zavli::Main(argc, argv); }
