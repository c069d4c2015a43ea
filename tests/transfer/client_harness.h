#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "tests/support/temp_dir.h"
#include "tests/wsocket/socket_test_support.h"

namespace zavli::testing {

// A client for the transfer tests: it records what it displays, what it
// shows through OnDisplayFile and how its request ended, and opens the
// protected offset of a restarted transfer to the test.
class TestFtpClient : public TFtpClient {
 public:
  TestFtpClient() : TFtpClient(nullptr) {
    OnDisplay = [this](TObject*, std::string& Msg) { display.push_back(Msg); };
    OnRequestDone = [this](TObject*, TFtpRequest RqType, uint16_t Error) {
      ++doneCount;
      doneRequest = RqType;
      doneError = Error;
    };
  }

  void SetResumeAt(int64_t Offset) { FResumeAt = Offset; }
  int64_t ByteCount() const { return FByteCount; }
  bool Passive() const { return FPassive; }

  // Starts nothing; pumps the loop until the request has ended (and a little
  // longer, so that a second request-done event would be seen).
  bool WaitDone(uint64_t timeoutMs = 20000) {
    const bool ended = RunUntil([this] { return doneCount > 0; }, timeoutMs);
    RunFor(20);
    return ended;
  }

  // Every displayed line, one per line, for failure messages.
  std::string Transcript() const {
    std::string text;
    for (const auto& line : display) text += line + "\n";
    return text;
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& shown : display) n += shown == line;
    return n;
  }
  bool Shows(const std::string& prefix) const {
    for (const auto& shown : display) {
      if (shown.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::vector<std::string> display;
  int doneCount = 0;
  TFtpRequest doneRequest = ftpNone;
  uint16_t doneError = 0xFFFF;
};

// Points a client at a scripted server on loopback, with the user, password
// and remote file name the scripts expect.
inline void PointAtScriptedServer(TestFtpClient& client, int port, const std::string& localFile, bool passive) {
  client.HostName = "127.0.0.1";
  client.Port = std::to_string(port);
  client.UserName = "user";
  client.PassWord = "secret";
  client.HostFileName = "remote.bin";
  client.SetLocalFileName(localFile);
  client.SetPassive(passive);
}

// Bytes that differ at every position of a block boundary and include CR, LF
// and NUL, so that any conversion or reordering shows.
inline std::string PatternBytes(std::size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
    if (i % 97 == 0) bytes[i] = '\r';
    if (i % 89 == 0) bytes[i] = '\n';
  }
  return bytes;
}

// One data connection mode and representation type of a transfer.
struct ModeCase {
  bool passive;
  bool binary;
};
inline constexpr ModeCase kAllModes[] = {{true, true}, {true, false}, {false, true}, {false, false}};
inline std::string ModeName(const ::testing::TestParamInfo<ModeCase>& info) {
  return std::string(info.param.passive ? "Passive" : "Active") + (info.param.binary ? "Binary" : "Ascii");
}

// Where a real server takes uploads, and how to log in to it.
struct ServerEndpoint {
  std::string port, user, password;
  std::string remoteDir;  // as the client names it
  std::string storedDir;  // the same folder on the local disk
  std::string host = "127.0.0.1";
};

// The data command a transfer to the host begins with: PASV and PORT for
// IPv4, EPSV and EPRT for IPv6.
inline std::string DataCommandPrefix(const std::string& host, bool passive) {
  if (host.find(':') != std::string::npos) return passive ? "> EPSV" : "> EPRT |2|" + host + "|";
  std::string octets = host;
  for (char& c : octets) c = c == '.' ? ',' : c;
  return passive ? "> PASV" : "> PORT " + octets + ",";
}

// Uploads (TransmitAsync) and downloads again (ReceiveAsync) files of every
// size around the block boundaries, and checks both copies byte for byte
// together with the counts, the statistics line and the final reply.
inline void CheckRoundTrips(const ServerEndpoint& server, bool passive, bool binary, const TempDir& local) {
  auto newClient = [&](const std::string& name, const std::string& localPath) {
    auto client = std::make_unique<TestFtpClient>();
    client->HostName = server.host;
    client->Port = server.port;
    client->UserName = server.user;
    client->PassWord = server.password;
    client->HostDirName = server.remoteDir;
    client->HostFileName = name;
    client->SetLocalFileName(localPath);
    client->SetPassive(passive);
    client->SetBinary(binary);
    return client;
  };
  for (std::size_t size : {0u, 1u, 1459u, 1460u, 1461u, 4095u, 4096u, 4097u, 10u * 1024 * 1024}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string bytes = PatternBytes(size, static_cast<uint32_t>(size));
    const std::string name = "f" + std::to_string(size) + (passive ? "p" : "a") + (binary ? "i" : "t");
    WriteFile(local.File(name), bytes);

    auto up = newClient(name, local.File(name));
    up->TransmitAsync();
    ASSERT_TRUE(up->WaitDone()) << up->Transcript();
    EXPECT_EQ(up->doneCount, 1);
    EXPECT_EQ(up->doneError, 0) << up->Transcript();
    EXPECT_EQ(up->doneRequest, ftpPutAsync);
    EXPECT_EQ(up->ByteCount(), static_cast<int64_t>(size));
    EXPECT_TRUE(up->Shows(DataCommandPrefix(server.host, passive))) << up->Transcript();
    EXPECT_TRUE(ReadFile(server.storedDir + "/" + name) == bytes) << "stored file differs";

    auto down = newClient(name, local.File(name + ".back"));
    down->ReceiveAsync();
    ASSERT_TRUE(down->WaitDone()) << down->Transcript();
    EXPECT_EQ(down->doneCount, 1);
    EXPECT_EQ(down->doneError, 0) << down->Transcript();
    EXPECT_EQ(down->doneRequest, ftpReceiveAsync);
    EXPECT_EQ(down->ByteCount(), static_cast<int64_t>(size));
    EXPECT_TRUE(ReadFile(local.File(name + ".back")) == bytes) << "downloaded file differs";
    EXPECT_TRUE(down->Shows("! " + std::to_string(size) + " bytes received/sent in ")) << down->Transcript();
    EXPECT_EQ(down->GetLastResponse().substr(0, 3), "226") << "the transfer's reply, not the goodbye";
  }
}

}  // namespace zavli::testing
