// Streams a number of bytes over loopback TCP through TWSocket and, in the
// same run, through plain blocking system calls, in both directions:
//   send:    TWSocket handed one 1460-byte block per OnDataSent (the FTP
//            upload's pump) against a blocking write() of 64 KiB blocks;
//   receive: TWSocket read 4096 bytes per OnDataAvailable (the FTP download)
//            against a blocking read() of 4096 bytes.
// The other end is the same plain blocking loop of 64 KiB for both sides. The
// two sides take turns at going first; the figures are medians of the rounds:
// wall time and the CPU time of the measured end's thread, "ours / plain", and
// the allocations made while streaming.
//
//   socket_stream_bench [MiB [ROUNDS]]   (default 1024 MiB, 5 rounds)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/loop/event_loop.h"
#include "platform/wsocket/wsocket.h"

namespace {

std::atomic<uint64_t> gAllocations{0};
std::atomic<bool> gCounting{false};

constexpr int kPumpBlock = 1460;
constexpr int kReceiveSize = 4096;
constexpr std::size_t kPlainBlock = 64 * 1024;
// Allocations are counted once this much has streamed, when every buffer has
// reached its working size.
constexpr uint64_t kWarmUpBytes = 16u << 20;

struct Figures {
  double wall = 0;  // seconds, first byte offered to the last byte read
  double cpu = 0;   // seconds of the measured end's thread
};

double ThreadCpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A connected loopback pair of blocking descriptors: {writer, reader}.
std::pair<int, int> ConnectedPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
  connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int reader = accept(listener, nullptr, nullptr);
  ::close(listener);
  return {writer, reader};
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void PlainWrite(int fd, uint64_t total) {
  std::vector<char> block(kPlainBlock);
  for (uint64_t sent = 0; sent < total;) {
    const ssize_t n = write(fd, block.data(), static_cast<std::size_t>(std::min<uint64_t>(kPlainBlock, total - sent)));
    if (n <= 0) break;
    sent += static_cast<uint64_t>(n);
  }
  ::close(fd);
}

uint64_t PlainRead(int fd, std::size_t size) {
  std::vector<char> buffer(size);
  uint64_t received = 0;
  ssize_t n;
  while ((n = read(fd, buffer.data(), size)) > 0) received += static_cast<uint64_t>(n);
  ::close(fd);
  return received;
}

void CheckCount(const char* who, uint64_t received, uint64_t total) {
  if (received != total) {
    std::fprintf(stderr, "%s: received %llu of %llu\n", who, (unsigned long long)received, (unsigned long long)total);
  }
}

Figures SendPlain(uint64_t total) {
  const auto [writer, reader] = ConnectedPair();
  Figures figures;
  const auto start = std::chrono::steady_clock::now();
  std::thread sending([&, fd = writer] {
    const double cpu = ThreadCpu();
    PlainWrite(fd, total);
    figures.cpu = ThreadCpu() - cpu;
  });
  CheckCount("send, plain", PlainRead(reader, kPlainBlock), total);
  figures.wall = Seconds(start);
  sending.join();
  return figures;
}

// Runs a TWSocket on the calling thread's loop over a connected descriptor
// until the session closes; start sets its handlers and may hand over the
// first bytes. Returns the thread's CPU seconds.
template <class Start>
double RunSocket(int fd, Start start) {
  using namespace zavli;
  const double cpu = ThreadCpu();
  SetNonBlocking(fd);
  TWSocket socket(nullptr);
  socket.OnSessionClosed = [](TObject*, uint16_t) { PostQuitMessage(0); };
  socket.Dup(fd);
  start(socket);
  EventLoop::Current().Run();
  gCounting = false;
  return ThreadCpu() - cpu;
}

Figures SendOurs(uint64_t total) {
  using namespace zavli;
  const auto [writer, reader] = ConnectedPair();
  Figures figures;
  const auto start = std::chrono::steady_clock::now();
  std::thread sending([&, fd = writer] {
    // One block per OnDataSent, from one buffer, as the FTP upload does; the
    // handler captures one pointer, so raising the event allocates nothing.
    struct Pump {
      TWSocket* socket;
      uint64_t total;
      uint64_t sent;
      char block[kPumpBlock];
    } pump{nullptr, total, 0, {}};
    figures.cpu = RunSocket(fd, [&](TWSocket& socket) {
      pump.socket = &socket;
      socket.OnDataSent = [p = &pump](TObject*, uint16_t) {
        if (p->sent >= p->total) {
          p->socket->CloseDelayed();
          return;
        }
        const int size = static_cast<int>(std::min<uint64_t>(kPumpBlock, p->total - p->sent));
        p->socket->Send(p->block, size);
        p->sent += static_cast<uint64_t>(size);
        if (p->sent >= kWarmUpBytes) gCounting = true;
      };
      socket.OnDataSent(&socket, 0);
    });
  });
  CheckCount("send, ours", PlainRead(reader, kPlainBlock), total);
  figures.wall = Seconds(start);
  sending.join();
  return figures;
}

Figures ReceivePlain(uint64_t total) {
  const auto [writer, reader] = ConnectedPair();
  Figures figures;
  const auto start = std::chrono::steady_clock::now();
  std::thread sending([&, fd = writer] { PlainWrite(fd, total); });
  const double cpu = ThreadCpu();
  CheckCount("receive, plain", PlainRead(reader, kReceiveSize), total);
  figures.cpu = ThreadCpu() - cpu;
  figures.wall = Seconds(start);
  sending.join();
  return figures;
}

Figures ReceiveOurs(uint64_t total) {
  using namespace zavli;
  const auto [writer, reader] = ConnectedPair();
  Figures figures;
  uint64_t received = 0;
  const auto start = std::chrono::steady_clock::now();
  std::thread sending([&, fd = writer] { PlainWrite(fd, total); });
  std::thread receiving([&, fd = reader] {
    struct Reader {
      TWSocket* socket;
      uint64_t* received;
      char buffer[kReceiveSize];
    } state{nullptr, &received, {}};
    figures.cpu = RunSocket(fd, [&](TWSocket& socket) {
      state.socket = &socket;
      socket.OnDataAvailable = [r = &state](TObject*, uint16_t) {
        const int n = r->socket->Receive(r->buffer, sizeof r->buffer);
        if (n > 0) *r->received += static_cast<uint64_t>(n);
        if (*r->received >= kWarmUpBytes) gCounting = true;
      };
    });
  });
  receiving.join();
  figures.wall = Seconds(start);
  sending.join();
  CheckCount("receive, ours", received, total);
  return figures;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Report(const char* title, const std::vector<Figures>& ours, const std::vector<Figures>& plain) {
  std::vector<double> oursWall, oursCpu, plainWall, plainCpu;
  for (const Figures& f : ours) oursWall.push_back(f.wall), oursCpu.push_back(f.cpu);
  for (const Figures& f : plain) plainWall.push_back(f.wall), plainCpu.push_back(f.cpu);
  std::printf("%s\n", title);
  std::printf("  wall time   ours / plain = %.3f / %.3f s = %.2f\n", Median(oursWall), Median(plainWall),
              Median(oursWall) / Median(plainWall));
  std::printf("  CPU time    ours / plain = %.3f / %.3f s = %.2f\n", Median(oursCpu), Median(plainCpu),
              Median(oursCpu) / Median(plainCpu));
}

}  // namespace

// Out of line, so that the compiler does not pair an inlined free() with a
// call of operator new and warn.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  const uint64_t total = mib << 20;
  std::vector<Figures> sendOurs, sendPlain, receiveOurs, receivePlain;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      sendOurs.push_back(SendOurs(total));
      sendPlain.push_back(SendPlain(total));
      receiveOurs.push_back(ReceiveOurs(total));
      receivePlain.push_back(ReceivePlain(total));
    } else {
      sendPlain.push_back(SendPlain(total));
      sendOurs.push_back(SendOurs(total));
      receivePlain.push_back(ReceivePlain(total));
      receiveOurs.push_back(ReceiveOurs(total));
    }
  }
  std::printf("streamed %llu MiB over loopback, medians of %d rounds\n", (unsigned long long)mib, rounds);
  Report("send: 1460 bytes per OnDataSent / blocking write of 64 KiB", sendOurs, sendPlain);
  Report("receive: 4096 bytes per OnDataAvailable / blocking read of 4096", receiveOurs, receivePlain);
  std::printf("allocations while streaming (after %llu MiB warm-up): %llu\n",
              (unsigned long long)(kWarmUpBytes >> 20), (unsigned long long)gAllocations.load());
  return 0;
}
