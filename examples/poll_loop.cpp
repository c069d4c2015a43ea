// The engine inside a loop of the program's own, here a plain poll() that
// also watches a descriptor of the program's (a signalfd: Ctrl-C ends the
// transfer with its own request-done event). The library's loop asks for
// one descriptor to watch for reading and a time-out; ProcessPending then
// handles whatever is ready without blocking. The same three calls fit
// epoll, libuv, Boost.Asio, GLib or Qt. Everything stays on this thread.
//
//   poll_loop HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FILE
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <ftp/ftp_client.h>
#include <platform/loop/event_loop.h>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: poll_loop HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FILE\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

  zavli::TFtpClient ftp(nullptr);
  ftp.HostName = argv[1];
  ftp.Port = argv[2];
  ftp.UserName = argv[3];
  ftp.PassWord = argv[4];
  ftp.HostFileName = argv[5];
  ftp.SetLocalFileName(argv[6]);
  ftp.SetPassive(true);
  ftp.SetBinary(true);
  ftp.InactivityTimeout = 30;

  bool done = false;
  int status = 1;
  ftp.OnRequestDone = [&](zavli::TObject*, zavli::TFtpRequest, uint16_t error) {
    done = true;
    if (error == 0) {
      std::printf("%s\n", ftp.GetLastResponse().c_str());
      status = 0;
    } else {
      std::fprintf(stderr, "poll_loop: failed with %u: %s\n", error, ftp.GetErrorMessage().c_str());
    }
  };
  try {
    ftp.ReceiveAsync();
  } catch (const zavli::Exception& refused) {
    std::fprintf(stderr, "poll_loop: %s\n", refused.what());
    return 2;
  }

  zavli::EventLoop& engine = zavli::EventLoop::Current();
  while (!done) {
    pollfd fds[2] = {{engine.PollDescriptor(), POLLIN, 0}, {signalFd, POLLIN, 0}};
    // NextTimeout: until the engine's next timer (-1 when none), 0 when it
    // has work queued. Asked afresh before every wait.
    if (poll(fds, 2, engine.NextTimeout()) < 0 && errno != EINTR) {
      std::perror("poll_loop: poll");
      return 1;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signalFd, &info, sizeof info) == sizeof info) {
        // Ends the request at once; its request-done event carries 426.
        ftp.AbortRequest("426 Interrupted by signal " + std::to_string(info.ssi_signo));
      }
    }
    engine.ProcessPending();
  }
  close(signalFd);
  return status;
}
