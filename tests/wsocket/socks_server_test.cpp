// The socket's SOCKS client against a scripted peer that misbehaves on
// purpose, and against the real servers danted (SOCKS 4, 4A, 5) and
// microsocks (SOCKS 5).

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/wsocket/wsocket.h"
#include "tests/wsocket/socket_test_support.h"

namespace zavli {
namespace {

using testing::RunUntil;

// A blocking loopback listener in a thread: for each scripted reply it reads
// one request (whatever arrives within a second) and answers with the exact
// bytes; then it either closes or waits for the client to close.
class ScriptedPeer {
 public:
  // The socket is bound without a port, so the system picks one, and it listens before the thread
  // starts: a client may connect as soon as the constructor returns, even if accept has not run
  // yet.
  ScriptedPeer(std::vector<std::string> replies, bool closeAtEnd) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listenFd_, 1);
    socklen_t length = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, replies = std::move(replies), closeAtEnd] { Serve(replies, closeAtEnd); });
  }
  ~ScriptedPeer() {
    // The thread uses the listening socket and the members, so it must end before they go. It ends
    // only after accept has returned, which means that some client has to have connected.
    Join();
    ::close(listenFd_);
  }
  int Port() const { return port_; }
  // The requests the peer read, once it has finished.
  const std::vector<std::string>& Requests() {
    // The thread appends to requests_ without a lock, so the list may be read only after the join.
    // The client should be done by then, else this waits for it.
    Join();
    return requests_;
  }

 private:
  void Serve(const std::vector<std::string>& replies, bool closeAtEnd) {
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    // Each recv waits two seconds at most, so a client that falls silent cannot hold up the
    // thread, and with it Join, for ever.
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[1024];
    // Even a peer with nothing to say reads the greeting first, so that its
    // close is a plain end of stream and not a reset.
    for (std::size_t i = 0; i < replies.size() || i == 0; ++i) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      requests_.emplace_back(buffer, static_cast<std::size_t>(n));
      // What one recv returned counts as one whole request. MSG_NOSIGNAL turns a write to a client
      // that has gone into an error, where SIGPIPE would end the test process.
      if (i < replies.size()) send(fd, replies[i].data(), replies[i].size(), MSG_NOSIGNAL);
    }
    // Keeps the connection open so that the client must end it because of the reply alone. What it
    // still sends is read and dropped, not recorded in requests_.
    if (!closeAtEnd) {
      while (recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    ::close(fd);
  }

  void Join() {
    // Requests and the destructor both come here; the later call finds nothing left to join.
    if (thread_.joinable()) thread_.join();
  }

  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> requests_;
};

struct SocksOutcome {
  // -1 until OnSessionConnected has fired, then its error code, with 0 for success.
  int connected = -1;
  int closed = 0;
  std::string data;
};

// Connects through the SOCKS server at port to host:targetPort, and waits
// for the outcome of the exchange (and, on success, for expectedData).
SocksOutcome ConnectThrough(int port, const std::string& level, const std::string& host, int targetPort,
                            bool authenticate = false, const std::string& user = "", const std::string& pass = "",
                            std::size_t expectedData = 0) {
  SocksOutcome outcome;
  // Declared after outcome and so destroyed before it: the callbacks below write to outcome by
  // reference, and one fired during destruction still finds it alive.
  TWSocket client(nullptr);
  client.SetSocksServer("127.0.0.1");
  client.SetSocksPort(std::to_string(port));
  client.SetSocksLevel(level);
  client.SetSocksAuthentication(authenticate ? socksAuthenticateUsercode : socksNoAuthentication);
  client.SetSocksUsercode(user);
  client.SetSocksPassword(pass);
  client.SetAddr(host);
  client.SetPort(std::to_string(targetPort));
  client.OnSessionConnected = [&](TObject*, uint16_t error) {
    outcome.connected = error;
    if (error == 0) {
      EXPECT_EQ(client.State(), wsConnected);
      client.SendStr("PING\r\n");
    }
  };
  client.OnSessionClosed = [&](TObject*, uint16_t) { ++outcome.closed; };
  client.OnDataAvailable = [&](TObject*, uint16_t) {
    char buffer[256];
    const int n = client.Receive(buffer, sizeof buffer);
    if (n > 0) outcome.data.append(buffer, static_cast<std::size_t>(n));
  };
  client.Connect();
  // A failure ends the wait at once; a success also needs expectedData bytes, so 0 asks for the
  // connection alone. The loop pumped here also serves the EchoTarget of the same test, which is
  // why both ends can share a thread.
  EXPECT_TRUE(RunUntil([&] {
    return outcome.connected > 0 || (outcome.connected == 0 && outcome.data.size() >= expectedData);
  }, 20000));
  // Gives late events time to show, such as a close reported after a failed connect.
  testing::RunFor(20);
  EXPECT_NE(client.State(), wsConnecting);
  return outcome;
}

TEST(SocksScriptedPeerTest, MisbehavingServersEndInAnOrderlyFailure) {
  const std::string granted4("\x00\x5a\x00\x00\x00\x00\x00\x00", 8);
  struct Case {
    const char* name;
    const char* level;
    std::vector<std::string> replies;
    bool closeAtEnd;
    int expected;
  };
  // The first reply answers the greeting, the second the connect request. Where closeAtEnd is
  // false the server stays connected, so the error can only come from the bytes it sent. A reply
  // cut to 5 of its 10 bytes must count as a closed server and not as a grant, though its code
  // says success.
  const Case cases[] = {
      {"closes at once", "5", {}, true, socksErrServerClosed},
      {"short reply then close", "5", {std::string("\x05", 1)}, true, socksErrServerClosed},
      {"short SOCKS 4 reply then close", "4", {std::string("\x00\x5a\x00", 3)}, true, socksErrServerClosed},
      {"nonsense", "5", {"HTTP/1.1 400 Bad Request\r\n\r\n"}, true, socksErrBadVersion},
      {"no method", "5", {std::string("\x05\xff", 2)}, true, socksErrNoAcceptableMethod},
      {"refused", "5", {std::string("\x05\x00", 2), std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)}, false,
       socksErrConnectionRefused},
      {"bad address type", "5", {std::string("\x05\x00", 2), std::string("\x05\x00\x00\x09\0\0\0\0\0\0", 10)},
       false, socksErrBadReply},
      {"closed in the middle of the reply", "5", {std::string("\x05\x00", 2), std::string("\x05\x00\x00\x01\0", 5)},
       true, socksErrServerClosed},
      {"SOCKS 4 rejected", "4", {std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8)}, false,
       socksErrRequestRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.replies, c.closeAtEnd);
    const SocksOutcome outcome = ConnectThrough(peer.Port(), c.level, "127.0.0.1", 21);
    EXPECT_EQ(outcome.connected, c.expected);
    // A failed exchange is reported by OnSessionConnected alone, without an OnSessionClosed to
    // follow.
    EXPECT_EQ(outcome.closed, 0);
    EXPECT_EQ(WSocketErrorDesc(c.expected), "Not a WinSock error");
  }
}

TEST(SocksScriptedPeerTest, BytesAfterTheReplyBelongToTheTunnel) {
  // The server grants and, in the same packet, the tunnelled peer greets.
  // (SOCKS 4A by name: danted does not speak 4A, so its request is checked here.)
  ScriptedPeer peer({std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8) + "220 ready\r\n"}, false);
  // Waits for the 11 bytes of the greeting. If the client read beyond the eight bytes of the SOCKS
  // reply and dropped the surplus, they would never come and the wait would time out.
  const SocksOutcome outcome = ConnectThrough(peer.Port(), "4A", "ftp.example.org", 21, true, "bob", "", 11);
  EXPECT_EQ(outcome.connected, 0);
  EXPECT_EQ(outcome.data, "220 ready\r\n");
  ASSERT_FALSE(peer.Requests().empty());
  // The request takes 8 + 4 + 16 = 28 bytes. The PING sent after the grant is not among the
  // requests, since the peer reads it in its closing loop.
  EXPECT_EQ(peer.Requests()[0], std::string("\x04\x01\x00\x15\x00\x00\x00\x01" "bob\x00" "ftp.example.org\x00", 28));
}

// --- Real servers ----------------------------------------------------------------

// A child process started by the test and stopped by it, by its own id.
class Child {
 public:
  // argv[0] must be a full path, as execv does not search PATH. The constructor returns without
  // knowing whether the program started; WaitForPort finds that out.
  explicit Child(const std::vector<std::string>& argv) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      // Reached only if execv failed. _exit leaves without running the exit handlers and the rest
      // of the tests, which fork copied from the parent.
      _exit(127);
    }
  }
  ~Child() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process it may reach. The
    // wait reaps the child, so that it is gone when the destructor returns.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

bool WaitForPort(int port) {
  // Up to 200 tries with 20 ms between them, about four seconds. Each uses a new socket, because
  // one whose connect failed cannot portably be used again. The successful probe reaches the
  // server as a connection that closes without a byte.
  for (int i = 0; i < 200; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    usleep(20000);
  }
  return false;
}

// An echo target behind the SOCKS server: answers "PING\r\n" with "PONG\r\n".
struct EchoTarget {
  TWSocket listener{nullptr};
  TWSocket session{nullptr};
  EchoTarget() {
    testing::ListenOnLoopback(listener);
    listener.OnSessionAvailable = [this](TObject*, uint16_t) {
      const TSocket handle = listener.Accept();
      // One session at a time: a connection that comes while it is in use is accepted and closed
      // at once. Tests that open several tunnels to the target therefore close the session in
      // between.
      if (session.State() != wsClosed) {
        ::close(handle);
        return;
      }
      session.Dup(handle);
    };
    session.OnDataAvailable = [this](TObject*, uint16_t) {
      char buffer[64];
      if (session.Receive(buffer, sizeof buffer) > 0) session.SendStr("PONG\r\n");
    };
  }
  int Port() { return testing::LocalPort(listener); }
};

constexpr const char* kTestUser = "zavlisockstest";
constexpr const char* kTestPassword = "Zt-9q-socks";

class DantedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running. TearDown still runs and then finds
    // config_ empty.
    if (geteuid() != 0) GTEST_SKIP() << "danted tests need root (they start danted and add a user)";
    if (access("/usr/sbin/danted", X_OK) != 0) GTEST_SKIP() << "danted is not installed (package dante-server)";
  }

  // Starts danted on a free loopback port with the given SOCKS 5 method.
  std::unique_ptr<Child> Start(const std::string& method, int& port) {
    port = testing::UnusedPort();
    // The process id and the port keep the files of runs side by side apart.
    config_ = std::string(ZAVLI_BINARY_DIR) + "/danted-" + std::to_string(getpid()) + "-" +
              std::to_string(port) + ".conf";
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before danted is started on it.
    std::ofstream(config_) << "logoutput: /dev/null\n"
                           << "internal: 127.0.0.1 port = " << port << "\n"
                           << "external: 127.0.0.1\n"
                           << "clientmethod: none\n"
                           << "socksmethod: " << method << "\n"
                           << "user.privileged: root\n"
                           << "user.unprivileged: nobody\n"
                           << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    auto child = std::make_unique<Child>(std::vector<std::string>{"/usr/sbin/danted", "-f", config_});
    // Returning here drops child, whose destructor stops the process.
    if (!WaitForPort(port)) return nullptr;
    return child;
  }
  void TearDown() override {
    if (!config_.empty()) std::remove(config_.c_str());
  }
  std::string config_;
};

TEST_F(DantedTest, Socks4And4AAnd5WithoutAuthentication) {
  int port = 0;
  auto server = Start("none", port);
  ASSERT_NE(server, nullptr) << "danted did not start";
  EchoTarget target;
  struct Case {
    const char* level;
    const char* host;
  };
  // The 4A round uses a numeric address, so its request has to suit a server that speaks plain
  // SOCKS 4. In the last round the server resolves the name.
  for (const Case& c : {Case{"4", "127.0.0.1"}, Case{"4A", "127.0.0.1"}, Case{"5", "127.0.0.1"},
                        Case{"5", "localhost"}}) {
    SCOPED_TRACE(std::string(c.level) + " " + c.host);
    target.session.Close();
    const SocksOutcome outcome = ConnectThrough(port, c.level, c.host, target.Port(), false, "", "", 6);
    EXPECT_EQ(outcome.connected, 0);
    EXPECT_EQ(outcome.data, "PONG\r\n");
  }
  // A closed port behind the server: the refusal of each protocol.
  const int closed = testing::UnusedPort();
  // SOCKS 5 has a code of its own for a refused connection; SOCKS 4 answers with its general
  // rejection.
  EXPECT_EQ(ConnectThrough(port, "5", "127.0.0.1", closed).connected, socksErrConnectionRefused);
  EXPECT_EQ(ConnectThrough(port, "4", "127.0.0.1", closed).connected, socksErrRequestRejected);
}

TEST_F(DantedTest, Socks5WithUsernameAuthentication) {
  if (access("/usr/sbin/useradd", X_OK) != 0) GTEST_SKIP() << "useradd is missing";
  // A throw-away system user, removed again below.
  std::system((std::string("userdel ") + kTestUser + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(std::system((std::string("useradd -M -s /usr/sbin/nologin ") + kTestUser).c_str()), 0);
  ASSERT_EQ(std::system((std::string("echo '") + kTestUser + ":" + kTestPassword + "' | chpasswd").c_str()), 0);
  int port = 0;
  auto server = Start("username", port);
  // An if and not an ASSERT, which would return before the account is removed below.
  if (server != nullptr) {
    EchoTarget target;
    const SocksOutcome good = ConnectThrough(port, "5", "127.0.0.1", target.Port(), true, kTestUser, kTestPassword, 6);
    EXPECT_EQ(good.connected, 0);
    EXPECT_EQ(good.data, "PONG\r\n");
    EXPECT_EQ(ConnectThrough(port, "5", "127.0.0.1", target.Port(), true, kTestUser, "wrong").connected,
              socksErrAuthenticationFailed);
    // Without a log-in only method 0 is offered while the server insists on a user name, so this
    // fails at the choice of method, before any password is compared.
    EXPECT_EQ(ConnectThrough(port, "5", "127.0.0.1", target.Port(), false).connected, socksErrNoAcceptableMethod);
  }
  server.reset();
  std::system((std::string("userdel ") + kTestUser + " >/dev/null 2>&1").c_str());
  ASSERT_TRUE(port != 0);
}

TEST(MicrosocksTest, Socks5WithAndWithoutPassword) {
  if (access("/usr/bin/microsocks", X_OK) != 0) GTEST_SKIP() << "microsocks is not installed";
  EchoTarget target;
  {
    // The end of this block stops the server before the next one starts with a password.
    const int port = testing::UnusedPort();
    Child server({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)});
    ASSERT_TRUE(WaitForPort(port));
    const SocksOutcome outcome = ConnectThrough(port, "5", "127.0.0.1", target.Port(), false, "", "", 6);
    EXPECT_EQ(outcome.connected, 0);
    EXPECT_EQ(outcome.data, "PONG\r\n");
    EXPECT_EQ(ConnectThrough(port, "5", "127.0.0.1", testing::UnusedPort()).connected, socksErrConnectionRefused);
  }
  {
    const int port = testing::UnusedPort();
    Child server({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "ftpuser", "-P",
                  "pa55"});
    ASSERT_TRUE(WaitForPort(port));
    // The session of the first block may still be open, and the target would then turn the new
    // tunnel away.
    target.session.Close();
    const SocksOutcome outcome = ConnectThrough(port, "5", "127.0.0.1", target.Port(), true, "ftpuser", "pa55", 6);
    EXPECT_EQ(outcome.connected, 0);
    EXPECT_EQ(outcome.data, "PONG\r\n");
    // Refused at the log-in, so this attempt does not reach the target and needs no free session.
    EXPECT_EQ(ConnectThrough(port, "5", "127.0.0.1", target.Port(), true, "ftpuser", "nope").connected,
              socksErrAuthenticationFailed);
  }
}

}  // namespace
}  // namespace zavli
