// Downloads and uploads one large file through the FTP engine and through
// Debian's curl, side by side against the same local vsftpd (plain FTP, or
// explicit FTPS with TLS 1.3 or TLS 1.2 only), and prints wall
// time, CPU time and peak memory as medians over several rounds, with the
// "ours / curl" ratios of the rounds. Each run is a child process so that
// getrusage() measures it alone; from round to round the two sides take turns
// at going first, so that a machine whose speed drifts favours neither.
// With --digest the other side is the engine itself without a digest, so
// that the ratios are the digest's cost.
//
//   ftp_transfer_bench [--tls|--tls12] [--digest SHA-512|SHA-256|SHA-1|MD5|CRC32] [MiB [ROUNDS]]
//       (default plain FTP, 1024 MiB, 5 rounds, at least 3; needs root for
//       vsftpd; with TLS curl runs with --ssl-reqd --cacert)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "ftp/transfer_digest.h"
#include "platform/loop/event_loop.h"
#include "tests/fixtures/tls_certificates.h"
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

// The engine's side: one ReceiveAsync or TransmitAsync, run on the loop,
// with the digest asked for (a run that then has no value fails).
int RunEngine(bool upload, const std::string& port, const std::string& remoteDir, const std::string& remoteName,
              const std::string& localPath, const std::string& caFile, TFtpDigestAlgorithm digest) {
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
  if (!caFile.empty()) {
    client.TlsMode = ftpTlsExplicit;
    client.TlsCaFile = caFile;
  }
  client.DigestAlgorithm = digest;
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
  if (result == 0 && digest != ftpDigestNone && client.GetLocalDigest().empty()) return 3;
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

bool SameFile(const std::string& a, const std::string& b) {
  return RunChild({"/usr/bin/cmp", "-s", a, b}).status == 0;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The runs of one side of one direction.
struct Side {
  std::vector<double> wall, cpu, rss;
  int failures = 0;  // a non-zero exit or bytes that differ from the source

  void Add(const Usage& usage, bool sameBytes) {
    wall.push_back(usage.wall);
    cpu.push_back(usage.cpu);
    rss.push_back(static_cast<double>(usage.rssKiB));
    if (usage.status != 0 || !sameBytes) ++failures;
  }
};

// The medians of both sides, and the ratio taken round by round (the two
// runs of a round are neighbours in time, so their ratio suffers least from
// a machine whose speed drifts): its median, least and greatest.
void Ratio(const char* what, const char* sides, const std::vector<double>& ours, const std::vector<double>& curl,
           const char* unit) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < curl.size(); ++i) ratios.push_back(curl[i] > 0 ? ours[i] / curl[i] : 0);
  std::printf("  %-12s %s = %9.3f / %9.3f %-3s   by round: median %.2f (%.2f to %.2f)\n", what, sides, Median(ours),
              Median(curl), unit, Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
}

void Report(const char* title, const char* sides, const Side& ours, const Side& curl) {
  std::printf("%s, medians of %zu rounds%s\n", title, ours.wall.size(),
              ours.failures == 0 && curl.failures == 0 ? "" : "  (a run failed or its bytes differ!)");
  Ratio("wall time", sides, ours.wall, curl.wall, "s");
  Ratio("CPU time", sides, ours.cpu, curl.cpu, "s");
  Ratio("peak memory", sides, ours.rss, curl.rss, "KiB");
}

int Main(int argc, char** argv) {
  // The child: --engine OP PORT DIR NAME LOCAL CAFILE DIGEST, "-" for none.
  if (argc == 9 && std::string(argv[1]) == "--engine") {
    const std::string ca = argv[7] == std::string("-") ? "" : argv[7];
    TFtpDigestAlgorithm digest = ftpDigestNone;
    if (argv[8] != std::string("-")) DigestAlgorithmFromName(argv[8], digest);
    return RunEngine(std::string(argv[2]) == "put", argv[3], argv[4], argv[5], argv[6], ca, digest);
  }
  int first = 1;
  fixtures::VsftpdTls tls;
  if (argc > first && (std::string(argv[first]) == "--tls" || std::string(argv[first]) == "--tls12")) {
    const fixtures::TlsCertificates& pki = fixtures::TlsCertificates::Get();
    tls = {fixtures::VsftpdTls::Mode::kExplicit, std::string(argv[first]) == "--tls12", pki.ServerCert, pki.ServerKey};
    ++first;
  }
  TFtpDigestAlgorithm digest = ftpDigestNone;
  bool badDigest = false;
  if (argc > first && std::string(argv[first]) == "--digest") {
    badDigest = argc == first + 1 || !DigestAlgorithmFromName(argv[first + 1], digest);
    first += 2;
  }
  const bool withTls = tls.mode != fixtures::VsftpdTls::Mode::kNone;
  const int64_t mib = argc > first ? std::atoll(argv[first]) : 1024;
  const int rounds = std::max(3, argc > first + 1 ? std::atoi(argv[first + 1]) : 5);
  if (mib <= 0 || badDigest) {
    std::fprintf(stderr,
                 "usage: ftp_transfer_bench [--tls|--tls12] [--digest SHA-512|SHA-256|SHA-1|MD5|CRC32] [MiB [ROUNDS]]\n");
    return 2;
  }
  const bool againstDigest = digest != ftpDigestNone;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string caFile = withTls ? fixtures::TlsCertificates::Get().CaFile : std::string();
  fixtures::VsftpdServer server(false, tls);
  if (!server.Unavailable().empty()) {
    std::fprintf(stderr, "ftp_transfer_bench: %s\n", server.Unavailable().c_str());
    return 2;
  }
  const std::string port = std::to_string(server.Port());
  const std::string url = "ftp://127.0.0.1:" + port;
  const std::string work = server.Root() + "/../work";
  std::filesystem::create_directories(work);
  const std::string source = server.Root() + "/big.bin";
  MakeFile(source, mib << 20);
  MakeFile(server.Root() + "/small.bin", 1 << 20);
  std::printf("%lld MiB through vsftpd on 127.0.0.1:%s, %s, passive, binary, %d rounds%s%s\n",
              static_cast<long long>(mib), port.c_str(),
              !withTls ? "plain FTP" : tls.Tls12Only ? "explicit TLS 1.2" : "explicit TLS 1.3", rounds,
              againstDigest ? ", the engine with the digest against itself without it: " : "",
              DigestAlgorithmName(digest));
  const char* sides = againstDigest ? "digest / none" : "ours / curl";
  // The engine's child and curl, with the same trust when TLS is on.
  auto engineWith = [&](TFtpDigestAlgorithm algorithm, const char* op, const std::string& dir, const std::string& name,
                        const std::string& local) {
    return std::vector<std::string>{self,  "--engine", op, port, dir, name, local, withTls ? caFile : "-",
                                    algorithm == ftpDigestNone ? "-" : DigestAlgorithmName(algorithm)};
  };
  auto engine = [&](const char* op, const std::string& dir, const std::string& name, const std::string& local) {
    return engineWith(digest, op, dir, name, local);
  };
  auto curl = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s"};
    if (withTls) argv.insert(argv.end(), {"--ssl-reqd", "--cacert", caFile});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  std::fflush(stdout);

  // Every run's bytes are compared with the source, then removed, so that
  // the disk holds at most one copy besides it, and so that no run replaces
  // an existing file: ext4 writes a file rewritten after truncation out to
  // disk when it is closed (vsftpd does so before it answers QUIT), and the
  // wait would weigh on whichever side met it.
  auto get = [&](bool ours, Side& side) {
    const std::string target = work + "/get.bin";
    const Usage usage = ours            ? RunChild(engine("get", "/", "big.bin", target))
                        : againstDigest ? RunChild(engineWith(ftpDigestNone, "get", "/", "big.bin", target))
                                        : RunChild(curl({"-o", target, url + "/big.bin"}));
    side.Add(usage, SameFile(target, source));
    std::filesystem::remove(target);
  };
  auto put = [&](bool ours, Side& side) {
    const std::string stored = server.UploadDir() + "/put.bin";
    const Usage usage = ours            ? RunChild(engine("put", "/upload", "put.bin", source))
                        : againstDigest ? RunChild(engineWith(ftpDigestNone, "put", "/upload", "put.bin", source))
                                        : RunChild(curl({"-T", source, url + "/upload/put.bin"}));
    side.Add(usage, SameFile(stored, source));
    std::filesystem::remove(stored);
  };

  Side getOurs, getCurl, putOurs, putCurl;
  for (int round = 0; round < rounds; ++round) {
    const bool oursFirst = round % 2 == 0;
    get(oursFirst, oursFirst ? getOurs : getCurl);
    get(!oursFirst, oursFirst ? getCurl : getOurs);
    put(oursFirst, oursFirst ? putOurs : putCurl);
    put(!oursFirst, oursFirst ? putCurl : putOurs);
    std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
  }
  Report("download", sides, getOurs, getCurl);
  Report("upload", sides, putOurs, putCurl);

  // Memory that does not grow with the file: a 1 MiB transfer against the big one.
  const Usage smallGet = RunChild(engine("get", "/", "small.bin", work + "/small.bin"));
  const Usage smallPut = RunChild(engine("put", "/upload", "small.bin", server.Root() + "/small.bin"));
  std::printf("flat memory: peak of ours for 1 MiB / %lld MiB: download %ld / %.0f KiB, upload %ld / %.0f KiB\n",
              static_cast<long long>(mib), smallGet.rssKiB, Median(getOurs.rss), smallPut.rssKiB, Median(putOurs.rss));
  std::filesystem::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace zavli

int main(int argc, char** argv) { return zavli::Main(argc, argv); }
