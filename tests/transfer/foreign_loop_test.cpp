// The engine inside a program's own loop: a plain poll() over the loop's one
// descriptor and a descriptor of the program's, which sleeps as long as
// NextTimeout said after the last ProcessPending and no longer asks; the
// program starts its requests from its own handler. EventLoop::Run never
// runs here.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "ftp/ftp_client.h"
#include "platform/loop/clock.h"
#include "platform/loop/event_loop.h"
#include "tests/fixtures/pyftpd_server.h"
#include "tests/transfer/client_harness.h"

namespace zavli {
namespace {

// A program's loop in the style of the timer callbacks of libcurl's multi
// interface: the time-out is taken from the engine only after it has run,
// so work that the program's own handler starts must wake the descriptor.
class ProgramLoop {
 public:
  ProgramLoop() {
    EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    EventLoop& loop = EventLoop::Current();
    loop.ProcessPending();  // whatever earlier tests left
    deadline_ = Deadline(loop.NextTimeout());
  }
  ~ProgramLoop() {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  // Runs handler from the program's side of the loop at its next turn.
  void Later(std::function<void()> handler) {
    handler_ = std::move(handler);
    EXPECT_EQ(::write(pipe_[1], "x", 1), 1);
  }

  // Turns until done() or the bound; false at the bound.
  bool RunUntil(const std::function<bool()>& done, uint64_t boundMs) {
    EventLoop& loop = EventLoop::Current();
    const uint64_t bound = GetTickCount64() + boundMs;
    while (!done()) {
      const uint64_t now = GetTickCount64();
      if (now >= bound) return false;
      const uint64_t until = std::min(deadline_, bound);
      pollfd fds[2] = {{loop.PollDescriptor(), POLLIN, 0}, {pipe_[0], POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(until > now ? until - now : 0));
      if (fds[1].revents & POLLIN) {
        char c;
        while (::read(pipe_[0], &c, 1) == 1) {
        }
        if (handler_) std::exchange(handler_, nullptr)();
      }
      if ((fds[0].revents & POLLIN) || GetTickCount64() >= deadline_) {
        loop.ProcessPending();
        deadline_ = Deadline(loop.NextTimeout());
      }
    }
    return true;
  }

 private:
  static uint64_t Deadline(int timeoutMs) {
    return timeoutMs < 0 ? UINT64_MAX : GetTickCount64() + static_cast<uint64_t>(timeoutMs);
  }

  int pipe_[2] = {-1, -1};
  std::function<void()> handler_;
  uint64_t deadline_ = UINT64_MAX;
};

TEST(ForeignLoop, DownloadAndUploadAgainstPyftpdlibByteForByte) {
  test::PyFtpdServer server;
  if (!server.Available()) GTEST_SKIP() << server.WhyUnavailable();
  testing::TempDir local;
  const std::string bytes = testing::PatternBytes(3 * 1024 * 1024 + 17, 26);
  server.WriteFile("down.bin", bytes);
  testing::WriteFile(local.File("up.bin"), bytes);

  testing::TestFtpClient client;
  client.HostName = "127.0.0.1";
  client.Port = server.PortText();
  client.UserName = server.User();
  client.PassWord = server.Password();
  client.SetPassive(true);
  ProgramLoop program;
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "put" : "get");
    client.doneCount = 0;
    client.HostFileName = upload ? "up.bin" : "down.bin";
    client.SetLocalFileName(local.File(upload ? "up.bin" : "down.bin"));
    program.Later([&] { upload ? client.TransmitAsync() : client.ReceiveAsync(); });
    ASSERT_TRUE(program.RunUntil([&] { return client.doneCount > 0; }, 30000)) << client.Transcript();
    program.RunUntil([] { return false; }, 50);
    EXPECT_EQ(client.doneCount, 1);
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
    EXPECT_EQ(testing::ReadFile(upload ? server.Root() + "/up.bin" : local.File("down.bin")), bytes);
  }
}

// The connect never completes (the server's queue is full, so its SYN is
// dropped) and no descriptor stirs: only the timer the request set from the
// program's handler, told through the wake, ends it.
TEST(ForeignLoop, InactivityTimeOutEndsARequestWhileNoDescriptorStirs) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  testing::TestFtpClient client;
  client.HostName = "127.0.0.1";
  client.Port = std::to_string(ntohs(address.sin_port));
  client.InactivityTimeout = 1;
  ProgramLoop program;
  const uint64_t start = GetTickCount64();
  program.Later([&] { client.OpenAsync(); });
  ASSERT_TRUE(program.RunUntil([&] { return client.doneCount > 0; }, 10000)) << client.Transcript();
  const uint64_t took = GetTickCount64() - start;
  program.RunUntil([] { return false; }, 50);
  EXPECT_EQ(client.doneCount, 1);
  EXPECT_EQ(client.doneError, 426);
  EXPECT_EQ(client.GetLastResponse(), "426 Timeout waiting for the connection");
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 5000u);
  ::close(filler);
  ::close(listener);
}

}  // namespace
}  // namespace zavli
