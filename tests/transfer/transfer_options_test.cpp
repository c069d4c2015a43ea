// What a transfer may be asked beyond moving bytes, end to end through the
// engine: a rate limit against vsftpd, the line ends of ASCII mode against
// scripted servers that cut the data where the test says, the digest of the
// local bytes, an upload whose file changes size while it is sent, and the
// reasons of local failures.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftp/transfer_digest.h"
#include "platform/loop/clock.h"
#include "platform/loop/event_loop.h"
#include "platform/vcl/file_stream.h"
#include "tests/fixtures/tls_certificates.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::PatternBytes;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::TestFtpClient;
using testing::WriteFile;

constexpr int64_t kMiB = 1 << 20;

// The value the digest of these bytes must have, computed in one piece.
std::string DigestOf(TFtpDigestAlgorithm algorithm, const std::string& bytes) {
  TransferDigest digest;
  digest.Start(algorithm);
  digest.Update(bytes.data(), bytes.size());
  return digest.Finish();
}

class TransferOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new fixtures::VsftpdServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A passive binary session with the local vsftpd, in its upload folder.
  std::unique_ptr<TestFtpClient> VsftpdClient(const std::string& remote, const std::string& local) {
    auto client = std::make_unique<TestFtpClient>();
    client->HostName = "127.0.0.1";
    client->Port = std::to_string(server_->Port());
    client->UserName = "anonymous";
    client->PassWord = "guest";
    client->HostDirName = "/upload";
    client->HostFileName = remote;
    client->SetLocalFileName(local);
    client->SetPassive(true);
    return client;
  }
  // A client for one direction of a file of its own: a download of the
  // bytes from the anonymous root, or an upload of them into the upload
  // folder.
  std::unique_ptr<TestFtpClient> OneWay(const std::string& name, bool upload, const std::string& bytes) {
    WriteFile(local_.File(name + ".up"), bytes);
    server_->PutFile(name, bytes);
    auto client = VsftpdClient(name, local_.File(name + (upload ? ".up" : ".down")));
    if (!upload) client->HostDirName = "/";
    return client;
  }
  bool NeedVsftpd() {
    if (server_->Unavailable().empty()) return true;
    std::cout << "[  SKIPPED ] " << server_->Unavailable() << "\n";
    return false;
  }
  static void Run(TestFtpClient& client, void (TCustomFtpCli::*request)()) {
    (client.*request)();
    ASSERT_TRUE(client.WaitDone(30000)) << client.Transcript();
    EXPECT_EQ(client.doneCount, 1) << client.Transcript();
  }

  static fixtures::VsftpdServer* server_;
  testing::TempDir local_;
};

fixtures::VsftpdServer* TransferOptions::server_ = nullptr;

// --- Rate limit ---------------------------------------------------------------

// 4 MiB at 1 MiB/s take 4 s both ways, with progress all along and no
// time-out, though nothing may be silent for a second.
TEST_F(TransferOptions, ARateLimitHoldsBothDirectionsAndKeepsThemAlive) {
  if (!NeedVsftpd()) return;
  const std::string bytes = PatternBytes(4 * kMiB, 21);
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    auto client = OneWay("rate.bin", upload, bytes);
    client->MaxRate = kMiB;
    client->InactivityTimeout = 1;
    std::vector<std::pair<uint64_t, int64_t>> progress;
    client->OnProgress = [&](TObject*, int64_t Count, bool&) { progress.emplace_back(GetTickCount64(), Count); };
    uint64_t end = 0;
    client->OnRequestDone = [&](TObject*, TFtpRequest, uint16_t Error) {
      end = GetTickCount64();
      ++client->doneCount;
      client->doneError = Error;
    };
    Run(*client, upload ? &TCustomFtpCli::TransmitAsync : &TCustomFtpCli::ReceiveAsync);
    EXPECT_EQ(client->doneError, 0) << client->Transcript();
    // From the data's first event to the end: the log-in is not the limit's.
    ASSERT_FALSE(progress.empty());
    const uint64_t elapsed = end - progress.front().first;
    EXPECT_GE(elapsed, 3500u);
    EXPECT_LE(elapsed, 4500u);
    EXPECT_TRUE(ReadFile(upload ? server_->UploadDir() + "/rate.bin" : local_.File("rate.bin.down")) == bytes);
    EXPECT_EQ(client->ByteCount(), 4 * kMiB);
    // Progress comes all the time, and tells the rate: half the file at
    // half the time.
    ASSERT_GT(progress.size(), 40u);
    uint64_t longestGap = 0;
    for (std::size_t i = 1; i < progress.size(); ++i) {
      longestGap = std::max(longestGap, progress[i].first - progress[i - 1].first);
    }
    EXPECT_LT(longestGap, 500u);
    for (const auto& [when, count] : progress) {
      if (when - progress.front().first < 2000) continue;
      EXPECT_GE(count, 3 * kMiB / 2) << "at 2 s";
      EXPECT_LE(count, 5 * kMiB / 2) << "at 2 s";
      break;
    }
  }
}

// Over TLS the pause holds the records back as it holds bytes back: vsftpd
// with explicit TLS, 2 MiB at 1 MiB/s both ways.
TEST(TransferOptionsTls, ARateLimitHoldsOverTls) {
  const fixtures::TlsCertificates& pki = fixtures::TlsCertificates::Get();
  fixtures::VsftpdServer server(false, {fixtures::VsftpdTls::Mode::kExplicit, false, pki.ServerCert, pki.ServerKey});
  if (!server.Unavailable().empty()) GTEST_SKIP() << server.Unavailable();
  testing::TempDir local;
  const std::string bytes = PatternBytes(2 * kMiB, 27);
  server.PutFile("tls.bin", bytes);
  WriteFile(local.File("tls.up"), bytes);
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    TestFtpClient client;
    client.HostName = "127.0.0.1";
    client.Port = std::to_string(server.Port());
    client.UserName = "anonymous";
    client.PassWord = "guest";
    client.HostDirName = upload ? "/upload" : "/";
    client.HostFileName = "tls.bin";
    client.SetLocalFileName(local.File(upload ? "tls.up" : "tls.down"));
    client.SetPassive(true);
    client.TlsMode = ftpTlsExplicit;
    client.TlsCaFile = pki.CaFile;
    client.MaxRate = kMiB;
    client.InactivityTimeout = 1;
    // From the data's first event to the end, the handshakes left out.
    uint64_t start = 0;
    client.OnProgress = [&](TObject*, int64_t, bool&) {
      if (start == 0) start = GetTickCount64();
    };
    if (upload) {
      client.TransmitAsync();
    } else {
      client.ReceiveAsync();
    }
    ASSERT_TRUE(client.WaitDone(30000)) << client.Transcript();
    // WaitDone pumps 20 ms past the end.
    const uint64_t elapsed = GetTickCount64() - 20 - start;
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
    EXPECT_GE(elapsed, 1750u);
    EXPECT_LE(elapsed, 2750u);
    EXPECT_TRUE(ReadFile(upload ? server.UploadDir() + "/tls.bin" : local.File("tls.down")) == bytes);
  }
}

// AbortRequest ends a transfer that its limit holds back at once, in both
// directions, and no timer of it fires afterwards.
TEST_F(TransferOptions, AnAbortEndsAHeldBackTransferAtOnce) {
  if (!NeedVsftpd()) return;
  const std::string bytes = PatternBytes(4 * kMiB, 22);
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    auto client = OneWay("slow.bin", upload, bytes);
    client->MaxRate = 256 * 1024;
    int64_t last = 0;
    client->OnProgress = [&](TObject*, int64_t Count, bool&) { last = Count; };
    uint64_t abortedAt = 0;
    EventLoop::Current().AddTimer(700, [&] {
      abortedAt = GetTickCount64();
      EXPECT_TRUE(client->AbortRequest("426 Stopped by the test"));
    });
    Run(*client, upload ? &TCustomFtpCli::TransmitAsync : &TCustomFtpCli::ReceiveAsync);
    ASSERT_NE(abortedAt, 0u);
    // WaitDone pumps 20 ms past the end to see a second event.
    EXPECT_LT(GetTickCount64() - abortedAt, 250u);
    EXPECT_EQ(client->doneError, 426);
    EXPECT_EQ(client->GetErrorMessage(), "426 Stopped by the test");
    EXPECT_GT(last, 0);
    EXPECT_LT(last, kMiB) << "held to the rate until then";
    const int64_t atAbort = last;
    testing::RunFor(300);
    EXPECT_EQ(last, atAbort) << "nothing moves after the abort";
    EXPECT_EQ(client->doneCount, 1);
  }
}

// StopTransfer cuts the data connection of an upload that the server holds
// back, dropping what the kernel still holds for it, and keeps the session:
// the upload ends with the server's answer, and a command follows on the
// same connection. With no transfer under way it does nothing.
TEST_F(TransferOptions, StopTransferCutsTheDataAndKeepsTheSession) {
  const std::string path = local_.File("stopped.up");
  WriteFile(path, PatternBytes(32 * kMiB, 27));
  bool reset = false;
  int64_t received = 0;
  ScriptedPeer peer([&](ScriptedPeer& s) {
    s.Login();
    s.Expect("PASV");
    s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
    const int data = s.AcceptData();
    s.Expect("STOR remote.bin");
    s.Send("150 go ahead\r\n");
    // Nothing is read until the client has filled its buffers and cut.
    s.Pause(800);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::recv(data, buffer, sizeof buffer, 0)) > 0) received += n;
    reset = n < 0 && errno == ECONNRESET;
    s.CloseData(data);
    s.Send("426 Connection closed; transfer aborted.\r\n");
    s.Expect("NOOP");
    s.Send("200 still here\r\n");
  });
  TestFtpClient client;
  testing::PointAtScriptedServer(client, peer.Port(), path, true);
  EXPECT_FALSE(client.StopTransfer());
  EventLoop::Current().AddTimer(400, [&] { EXPECT_TRUE(client.StopTransfer()); });
  client.TransmitAsync();
  ASSERT_TRUE(client.WaitDone()) << client.Transcript();
  EXPECT_EQ(client.doneError, 426) << client.Transcript();
  EXPECT_TRUE(client.Shows("! Abort requested")) << client.Transcript();
  EXPECT_TRUE(client.GetConnected());
  EXPECT_FALSE(client.StopTransfer());
  client.doneCount = 0;
  client.SetLocalFileName("NOOP");
  client.QuoteAsync();
  ASSERT_TRUE(client.WaitDone()) << client.Transcript();
  EXPECT_EQ(client.doneError, 0) << client.Transcript();
  EXPECT_EQ(client.GetLastResponse(), "200 still here");
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_TRUE(reset) << "the data connection was closed, not reset";
  EXPECT_LT(received, 32 * kMiB);
}

// --- Line ends ------------------------------------------------------------------

// An ASCII transfer with its line ends converted and a digest, against a
// scripted server, run to its successful end.
void RunConverted(ScriptedPeer& peer, TestFtpClient& client, const std::string& local, TFtpDigestAlgorithm digest,
                  bool upload) {
  testing::PointAtScriptedServer(client, peer.Port(), local, true);
  client.SetBinary(false);
  client.ConvertLineEnds = true;
  client.DigestAlgorithm = digest;
  if (upload) {
    client.TransmitAsync();
  } else {
    client.ReceiveAsync();
  }
  ASSERT_TRUE(client.WaitDone()) << client.Transcript();
  EXPECT_EQ(peer.Finish(), "");
  EXPECT_EQ(client.doneError, 0) << client.Transcript();
}

struct LineEndCase {
  const char* what;
  std::vector<std::string> wire;  // the data connection's bytes, in the blocks the server sends
  std::string local;              // the local file's
};

// A download in ASCII mode gets local line ends wherever the server's blocks
// end; the byte count is the data connection's.
TEST_F(TransferOptions, AnAsciiDownloadGetsLocalLineEnds) {
  const LineEndCase cases[] = {
      {"CR LF split across blocks", {"one\r", "\ntwo\r\n"}, "one\ntwo\n"},
      {"a lone CR", {"a\rb\r\n", "\rc"}, "a\rb\n\rc"},
      {"no line end at the end", {"first\r\nlast"}, "first\nlast"},
      {"a CR that ends the data", {"last\r"}, "last\r"},
      {"an empty file", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t wireSize = 0;
    for (const auto& block : c.wire) wireSize += block.size();
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      s.Expect("RETR remote.bin");
      const int data = s.AcceptData();
      s.Send("150 ASCII mode\r\n");
      for (const auto& block : c.wire) {
        s.SendData(data, block);
        s.Pause(60);  // so that the client reads each block on its own
      }
      s.CloseData(data);
      s.Send("226 done\r\n");
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    TestFtpClient client;
    RunConverted(peer, client, local_.File("ascii.txt"), ftpDigestSha256, false);
    EXPECT_TRUE(client.Shows("> TYPE A")) << client.Transcript();
    EXPECT_EQ(ReadFile(local_.File("ascii.txt")), c.local);
    EXPECT_EQ(client.ByteCount(), static_cast<int64_t>(wireSize));
    EXPECT_TRUE(client.Shows("! " + std::to_string(wireSize) + " bytes received/sent in ")) << client.Transcript();
    EXPECT_EQ(client.GetLocalDigest(), DigestOf(ftpDigestSha256, c.local)) << "of the local bytes";
  }
}

// An upload in ASCII mode sends CR LF for every local LF, also where an LF
// opens the next 1460-byte block, and one CR LF for one already there.
TEST_F(TransferOptions, AnAsciiUploadSendsNetworkLineEnds) {
  const std::string a1459(1459, 'a');
  const LineEndCase cases[] = {
      {"CR LF split across blocks", {a1459 + "\r\nb\n"}, a1459 + "\r\nb\r\n"},
      {"an LF that opens a block", {a1459 + "a\nz"}, a1459 + "a\r\nz"},
      {"a lone CR", {"a\rb\r"}, "a\rb\r"},
      {"no line end at the end", {"first\nlast"}, "first\r\nlast"},
      {"an empty file", {""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Here local is what the server must receive from the file in wire[0].
    std::string received;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      const int data = s.AcceptData();
      s.Expect("STOR remote.bin");
      s.Send("150 ASCII mode\r\n");
      received = s.ReadDataToEnd(data);
      s.CloseData(data);
      s.Send("226 stored\r\n");
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    WriteFile(local_.File("ascii.up"), c.wire[0]);
    TestFtpClient client;
    RunConverted(peer, client, local_.File("ascii.up"), ftpDigestMd5, true);
    EXPECT_EQ(received, c.local);
    EXPECT_EQ(client.ByteCount(), static_cast<int64_t>(c.local.size())) << "the bytes on the wire";
    EXPECT_EQ(client.GetLocalDigest(), DigestOf(ftpDigestMd5, c.wire[0])) << "of the local file";
  }
}

// Without ConvertLineEnds, or in binary mode, the bytes pass as they are.
TEST_F(TransferOptions, LineEndsStayWithoutTheOptionOrInBinaryMode) {
  const std::string bytes = "one\r\ntwo\nthree\r";
  for (const auto& [convert, binary] : {std::pair{false, false}, std::pair{true, true}}) {
    SCOPED_TRACE(convert ? "binary mode" : "option off");
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      s.Expect("RETR remote.bin");
      s.DeliverAndQuit(s.AcceptData(), "150 here", bytes);
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), local_.File("kept.txt"), true);
    client.SetBinary(binary);
    client.ConvertLineEnds = convert;
    client.ReceiveAsync();
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
    EXPECT_EQ(ReadFile(local_.File("kept.txt")), bytes);
  }
}

// --- Digest -------------------------------------------------------------------

// Every algorithm, both directions, against the value of the file in one
// piece; a failed transfer leaves no value, and none is asked by default.
TEST_F(TransferOptions, TheDigestIsThatOfTheLocalBytesBothWays) {
  if (!NeedVsftpd()) return;
  const std::string bytes = PatternBytes(3 * kMiB + 12345, 23);
  WriteFile(local_.File("digest.up"), bytes);
  for (TFtpDigestAlgorithm algorithm :
       {ftpDigestSha512, ftpDigestSha256, ftpDigestSha1, ftpDigestMd5, ftpDigestCrc32}) {
    SCOPED_TRACE(DigestAlgorithmName(algorithm));
    const std::string expected = DigestOf(algorithm, bytes);
    auto up = VsftpdClient("digest.bin", local_.File("digest.up"));
    up->DigestAlgorithm = algorithm;
    Run(*up, &TCustomFtpCli::TransmitAsync);
    EXPECT_EQ(up->doneError, 0) << up->Transcript();
    EXPECT_EQ(up->GetLocalDigest(), expected);

    auto down = VsftpdClient("digest.bin", local_.File("digest.down"));
    down->DigestAlgorithm = algorithm;
    Run(*down, &TCustomFtpCli::ReceiveAsync);
    EXPECT_EQ(down->doneError, 0) << down->Transcript();
    EXPECT_EQ(down->GetLocalDigest(), expected);
    EXPECT_TRUE(ReadFile(local_.File("digest.down")) == bytes);

    // The same client again, for a file that is not there.
    down->HostFileName = "missing.bin";
    down->doneCount = 0;
    Run(*down, &TCustomFtpCli::ReceiveAsync);
    EXPECT_EQ(down->doneError, 550) << down->Transcript();
    EXPECT_EQ(down->GetLocalDigest(), "");
  }
  auto plain = VsftpdClient("digest.bin", local_.File("digest.plain"));
  Run(*plain, &TCustomFtpCli::ReceiveAsync);
  EXPECT_EQ(plain->doneError, 0) << plain->Transcript();
  EXPECT_EQ(plain->GetLocalDigest(), "");
}

// A restarted download or upload reads the part before its offset from the
// local file once, so the value is that of the whole file.
TEST_F(TransferOptions, ARestartedTransferDigestsTheWholeFile) {
  if (!NeedVsftpd()) return;
  const std::string bytes = PatternBytes(2 * kMiB + 777, 24);
  const int64_t offset = 1234567;
  server_->PutFile("restart.bin", bytes);
  WriteFile(local_.File("restart.down"), bytes.substr(0, offset));
  auto down = VsftpdClient("restart.bin", local_.File("restart.down"));
  down->HostDirName = "/";
  down->DigestAlgorithm = ftpDigestSha256;
  Run(*down, &TCustomFtpCli::RestartGetAsync);
  EXPECT_EQ(down->doneError, 0) << down->Transcript();
  EXPECT_TRUE(down->Shows("> REST " + std::to_string(offset))) << down->Transcript();
  EXPECT_EQ(down->ByteCount(), static_cast<int64_t>(bytes.size()) - offset);
  EXPECT_TRUE(ReadFile(local_.File("restart.down")) == bytes);
  EXPECT_EQ(down->GetLocalDigest(), DigestOf(ftpDigestSha256, bytes));

  // A caller's stream that was opened for writing only cannot give its first
  // part back: the download goes on whole, without a digest.
  WriteFile(local_.File("blind.down"), bytes.substr(0, offset));
  {
    TFileStream stream(local_.File("blind.down"), fmOpenWrite);
    auto blind = VsftpdClient("restart.bin", "");
    blind->HostDirName = "/";
    blind->SetLocalStream(&stream);
    blind->Options.Include(ftpNoAutoResumeAt);
    blind->SetResumeAt(offset);
    blind->DigestAlgorithm = ftpDigestSha256;
    Run(*blind, &TCustomFtpCli::RestartGetAsync);
    EXPECT_EQ(blind->doneError, 0) << blind->Transcript();
    EXPECT_TRUE(blind->Shows("! No SHA-256 digest: the part before the restart cannot be read: "))
        << blind->Transcript();
    EXPECT_EQ(blind->GetLocalDigest(), "");
  }
  EXPECT_TRUE(ReadFile(local_.File("blind.down")) == bytes);

  WriteFile(local_.File("head.up"), bytes.substr(0, offset));
  WriteFile(local_.File("whole.up"), bytes);
  auto head = VsftpdClient("restart.up", local_.File("head.up"));
  Run(*head, &TCustomFtpCli::TransmitAsync);
  auto rest = VsftpdClient("restart.up", local_.File("whole.up"));
  rest->DigestAlgorithm = ftpDigestCrc32;
  rest->SetResumeAt(offset);
  Run(*rest, &TCustomFtpCli::RestartPutAsync);
  EXPECT_EQ(rest->doneError, 0) << rest->Transcript();
  EXPECT_EQ(rest->ByteCount(), static_cast<int64_t>(bytes.size()) - offset);
  EXPECT_TRUE(ReadFile(server_->UploadDir() + "/restart.up") == bytes);
  EXPECT_EQ(rest->GetLocalDigest(), DigestOf(ftpDigestCrc32, bytes));
}

// --- An upload's file changing size -------------------------------------------

// The file loses its end, or gains more, while the server holds the upload
// back: a shorter file fails with both counts, a longer one is sent whole;
// alike when the caller hands the file over as an open TFileStream.
TEST_F(TransferOptions, AnUploadWhoseFileShrinksFailsAndOneThatGrowsIsSentWhole) {
  const int64_t size = 32 * kMiB;  // far more than the kernel's buffers hold
  const std::string bytes = PatternBytes(static_cast<std::size_t>(size), 25);
  const std::string more = PatternBytes(kMiB, 26);
  const struct {
    const char* what;
    bool shrink;
    bool callerStream;
  } cases[] = {
      {"shrinks", true, false},
      {"grows", false, false},
      {"shrinks, the caller's stream", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool shrink = c.shrink;
    const std::string path = local_.File("changing.up");
    WriteFile(path, bytes);
    std::unique_ptr<TFileStream> stream;
    if (c.callerStream) stream = std::make_unique<TFileStream>(path, fmOpenRead);
    std::string received;
    ScriptedPeer peer([&](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      const int data = s.AcceptData();
      s.Expect("STOR remote.bin");
      s.Send("150 go ahead\r\n");
      s.Pause(300);  // the client fills the buffers and waits
      if (shrink) {
        ::truncate(path.c_str(), 2 * kMiB);
      } else {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        std::fwrite(more.data(), 1, more.size(), file);
        std::fclose(file);
      }
      received = s.ReadDataToEnd(data);
      s.CloseData(data);
      s.Send("226 stored\r\n");
      // A failed step ends the request without QUIT.
      if (shrink) return s.Pause(300);
      s.Expect("QUIT");
      s.Send("221 bye\r\n");
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), path, true);
    if (stream) client.SetLocalStream(stream.get());
    client.TransmitAsync();
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(peer.Finish(), "");
    if (shrink) {
      EXPECT_EQ(client.doneError, 426) << client.Transcript();
      const std::string& error = client.GetErrorMessage();
      EXPECT_EQ(error.rfind("426 Local file shrank during the upload: it ended after ", 0), 0u) << error;
      EXPECT_NE(error.find(" of its " + std::to_string(size) + " bytes"), std::string::npos) << error;
      EXPECT_TRUE(client.Shows("! " + error)) << client.Transcript();
      EXPECT_LT(received.size(), static_cast<std::size_t>(size));
      EXPECT_EQ(client.GetLastResponse(), "226 stored") << "the server's reply stays";
    } else {
      EXPECT_EQ(client.doneError, 0) << client.Transcript();
      EXPECT_TRUE(received == bytes + more) << received.size();
    }
  }
}

// --- Local failures -------------------------------------------------------------

// A local file that cannot be opened says why, in both directions.
TEST_F(TransferOptions, ALocalFileThatCannotBeOpenedSaysWhy) {
  std::filesystem::create_directory(local_.File("folder"));
  const struct {
    const char* what;
    bool upload;
    std::string path;
    std::string error;
  } cases[] = {
      {"upload of a missing file", true, local_.File("missing"),
       "426 Unable to open local file " + local_.File("missing") + ": No such file or directory"},
      {"upload of a folder", true, local_.File("folder"),
       "426 Unable to open local file " + local_.File("folder") + ": Is a directory"},
      {"download into a folder", false, local_.File("folder"),
       "Unable to open local file " + local_.File("folder") + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer([](ScriptedPeer& s) {
      s.Login();
      s.Expect("PASV");
      s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
      s.Pause(300);  // nothing more comes from the client
    });
    TestFtpClient client;
    testing::PointAtScriptedServer(client, peer.Port(), c.path, true);
    if (c.upload) {
      client.TransmitAsync();
    } else {
      client.ReceiveAsync();
    }
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(client.doneError, c.upload ? 426 : 550) << client.Transcript();
    EXPECT_EQ(client.GetErrorMessage(), c.error);
  }
}

}  // namespace
}  // namespace zavli
