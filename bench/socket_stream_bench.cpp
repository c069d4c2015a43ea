// Streams a number of bytes over loopback TCP between two TWSocket (each on
// its own thread and loop, 1460-byte sends, 4096-byte receives) and, in the
// same run, through a plain blocking write/read loop with the same sizes.
// Prints both times, "ours / plain = ratio", and the allocations made while
// streaming. Usage: socket_stream_bench [MiB]   (default 1024)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

#include "platform/loop/event_loop.h"
#include "platform/wsocket/wsocket.h"

namespace {

std::atomic<uint64_t> gAllocations{0};
std::atomic<bool> gCounting{false};

constexpr int kSendSize = 1460;
constexpr int kReceiveSize = 4096;
// Allocations are counted once this much has streamed, when every buffer has
// reached its working size.
constexpr uint64_t kWarmUpBytes = 16u << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double RunPlain(uint64_t total) {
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

  const auto start = std::chrono::steady_clock::now();
  std::thread sending([&] {
    char block[kSendSize] = {};
    uint64_t sent = 0;
    while (sent < total) {
      const ssize_t n = write(writer, block, static_cast<std::size_t>(std::min<uint64_t>(kSendSize, total - sent)));
      if (n <= 0) break;
      sent += static_cast<uint64_t>(n);
    }
    ::close(writer);
  });
  char buffer[kReceiveSize];
  uint64_t received = 0;
  ssize_t n;
  while ((n = read(reader, buffer, sizeof buffer)) > 0) received += static_cast<uint64_t>(n);
  sending.join();
  ::close(reader);
  const double seconds = Seconds(start);
  if (received != total) std::fprintf(stderr, "plain: received %llu of %llu\n", (unsigned long long)received, (unsigned long long)total);
  return seconds;
}

double RunOurs(uint64_t total) {
  using namespace zavli;
  std::promise<int> portPromise;
  std::future<int> portFuture = portPromise.get_future();
  uint64_t received = 0;
  std::chrono::steady_clock::time_point start;

  std::thread receiving([&] {
    TWSocket listener(nullptr);
    TWSocket session(nullptr);
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.Listen();
    listener.OnSessionAvailable = [&](TObject*, uint16_t) {
      session.Dup(listener.Accept());
      listener.Close();
    };
    // Handlers capture one pointer, as the FTP client's do: such a callable
    // fits std::function's own storage, so raising the event allocates
    // nothing.
    struct Reader {
      TWSocket* session;
      uint64_t* received;
      char buffer[kReceiveSize];
    } reader{&session, &received, {}};
    session.OnDataAvailable = [r = &reader](TObject*, uint16_t) {
      const int n = r->session->Receive(r->buffer, sizeof r->buffer);
      if (n > 0) *r->received += static_cast<uint64_t>(n);
      if (*r->received >= kWarmUpBytes) gCounting = true;
    };
    session.OnSessionClosed = [&](TObject*, uint16_t) { PostQuitMessage(0); };
    sockaddr_in address{};
    int length = sizeof address;
    listener.GetSockName(address, length);
    portPromise.set_value(ntohs(address.sin_port));
    EventLoop::Current().Run();
    gCounting = false;
  });

  std::thread sending([&] {
    TWSocket client(nullptr);
    char block[kSendSize] = {};
    uint64_t sent = 0;
    auto pump = [&] {
      if (sent >= total) return;
      while (sent < total) {
        const int size = static_cast<int>(std::min<uint64_t>(kSendSize, total - sent));
        client.Send(block, size);
        sent += static_cast<uint64_t>(size);
        if (client.BufferedByteCount() > 0) return;  // the kernel is full: wait for OnDataSent
      }
      client.CloseDelayed();
    };
    client.OnSessionConnected = [&](TObject*, uint16_t) {
      start = std::chrono::steady_clock::now();
      pump();
    };
    client.OnDataSent = [p = &pump](TObject*, uint16_t) { (*p)(); };
    client.OnSessionClosed = [&](TObject*, uint16_t) { PostQuitMessage(0); };
    client.SetAddr("127.0.0.1");
    client.SetPort(std::to_string(portFuture.get()));
    client.Connect();
    EventLoop::Current().Run();
  });
  sending.join();
  receiving.join();
  const double seconds = Seconds(start);
  if (received != total) std::fprintf(stderr, "ours: received %llu of %llu\n", (unsigned long long)received, (unsigned long long)total);
  return seconds;
}

}  // namespace

void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint64_t total = mib << 20;
  const double plain = RunPlain(total);
  const double ours = RunOurs(total);
  std::printf("streamed %llu MiB: plain %.3f s, ours %.3f s\n", (unsigned long long)mib, plain, ours);
  std::printf("ours / plain = %.3f (goal <= 1.25)\n", ours / plain);
  std::printf("allocations while streaming (after %llu MiB warm-up): %llu\n",
              (unsigned long long)(kWarmUpBytes >> 20), (unsigned long long)gAllocations.load());
  return 0;
}
