// Byte-exact transfers through the whole engine against Debian's vsftpd:
// every size around the block boundaries, both data connection modes, both
// representation types, append, both restarts and the listings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/wsocket/dns_resolver.h"
#include "tests/fixtures/danted_server.h"
#include "tests/fixtures/loopback_listener.h"
#include "tests/fixtures/vsftpd_server.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/client_harness.h"

namespace zavli {
namespace {

using testing::ModeCase;
using testing::PatternBytes;
using testing::ReadFile;
using testing::TestFtpClient;
using testing::WriteFile;

using test::RefusingPort;

// Base for the IPv4 suites: one server is shared by the tests of a suite, while each test gets its
// own fixture object. A file stored on the server by one test is therefore still there for the
// next, so tests use distinct remote names.
class VsftpdTransfer : public ::testing::Test {
 protected:
  // The server object is made even when vsftpd can't be used; SetUp then reads the reason from
  // Unavailable(), so the pointer must not be null by the time a test starts.
  static void SetUpTestSuite() { server_ = new fixtures::VsftpdServer(); }
  static void TearDownTestSuite() {
    delete server_;
    // A derived suite uses this same static pointer and runs its own set-up and tear-down, so it
    // is cleared after the delete rather than left dangling between suites.
    server_ = nullptr;
  }
  void SetUp() override {
    // Skipping here, in SetUp, keeps the test body from running, so the bodies use server_ without
    // checking it again.
    if (!server_->Unavailable().empty()) GTEST_SKIP() << server_->Unavailable();
  }

  // A client set up for an anonymous session in the upload folder.
  std::unique_ptr<TestFtpClient> NewClient(bool passive, bool binary) {
    auto client = std::make_unique<TestFtpClient>();
    client->HostName = "127.0.0.1";
    client->Port = std::to_string(server_->Port());
    client->UserName = "anonymous";
    client->PassWord = "guest";
    // This is the folder that UploadDir() shows on disk. Tests that read a file placed with
    // PutFile switch to "/" instead, and file names are left for the caller to set.
    client->HostDirName = "/upload";
    client->SetPassive(passive);
    client->SetBinary(binary);
    return client;
  }

  // Runs one request to its end and checks that it succeeded once.
  static void RunOk(TestFtpClient& client, void (TCustomFtpCli::*request)()) {
    (client.*request)();
    // A failed ASSERT leaves this helper and not the calling test, which goes on to its own
    // checks.
    ASSERT_TRUE(client.WaitDone()) << client.Transcript();
    // The count is expected to be exactly 1, so a client passed here must be fresh: a second
    // request on the same object would make it 2. That is why the tests build one client per
    // request.
    EXPECT_EQ(client.doneCount, 1) << client.Transcript();
    EXPECT_EQ(client.doneError, 0) << client.Transcript();
  }

  static fixtures::VsftpdServer* server_;
  // Not static, so each test has a directory of its own, unlike the server.
  testing::TempDir local_;
};

fixtures::VsftpdServer* VsftpdTransfer::server_ = nullptr;

class VsftpdRoundTrip : public VsftpdTransfer, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VsftpdRoundTrip, EverySizeGoesUpAndComesBackByteForByte) {
  // The braces carry the port, the login, the remote folder and that folder's path on disk, which
  // lets stored files be checked without FTP. The host is left out here; the IPv6 suite adds "::1"
  // as a sixth value.
  testing::CheckRoundTrips({std::to_string(server_->Port()), "anonymous", "guest", "/upload", server_->UploadDir()},
                           GetParam().passive, GetParam().binary, local_);
}

INSTANTIATE_TEST_SUITE_P(Modes, VsftpdRoundTrip,
                         ::testing::ValuesIn(testing::kAllModes), testing::ModeName);

// The same over IPv6, where the data connections are made with EPSV and EPRT.
class VsftpdIPv6 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without an IPv6 loopback no server is made and server_ stays null, which SetUp takes as its
    // first reason to skip. The later delete of a null pointer does nothing.
    if (testing::IPv6LoopbackWorks()) server_ = new fixtures::VsftpdServer(true);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // This check has to come before the next one, which dereferences server_.
    if (server_ == nullptr) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    if (!server_->Unavailable().empty()) GTEST_SKIP() << server_->Unavailable();
  }
  static fixtures::VsftpdServer* server_;
  testing::TempDir local_;
};

fixtures::VsftpdServer* VsftpdIPv6::server_ = nullptr;

class VsftpdIPv6RoundTrip : public VsftpdIPv6, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(VsftpdIPv6RoundTrip, EverySizeGoesUpAndComesBackByteForByte) {
  testing::CheckRoundTrips(
      {std::to_string(server_->Port()), "anonymous", "guest", "/upload", server_->UploadDir(), "::1"},
      GetParam().passive, GetParam().binary, local_);
}

// Two cases instead of kAllModes: the first field of ModeCase varies and the second stays true.
INSTANTIATE_TEST_SUITE_P(Modes, VsftpdIPv6RoundTrip,
                         ::testing::Values(testing::ModeCase{true, true}, testing::ModeCase{false, true}),
                         testing::ModeName);

// Through danted on ::1 both connections go by SOCKS 5 to the IPv6 server
// (address type 4); SOCKS 4 cannot carry an IPv6 address and says so.
TEST_F(VsftpdIPv6, TransfersThroughSocks5AndSocks4Refuses) {
  fixtures::DantedServer socks("::1");
  if (!socks.Unavailable().empty()) GTEST_SKIP() << socks.Unavailable();
  const std::string bytes = PatternBytes(100000, 11);
  WriteFile(local_.File("socks6.bin"), bytes);
  // Each call gives a new client with the same remote name, so the upload, the download and the
  // refused attempt all concern socks6.bin. Only the connection type and the local file differ.
  auto newClient = [&](TFtpConnectionType type, const std::string& localFile) {
    auto client = std::make_unique<TestFtpClient>();
    client->HostName = "::1";
    client->Port = std::to_string(server_->Port());
    client->UserName = "anonymous";
    client->PassWord = "guest";
    client->HostDirName = "/upload";
    client->HostFileName = "socks6.bin";
    client->SetLocalFileName(localFile);
    client->SetConnectionType(type);
    client->SetSocksServer("::1");
    client->SetSocksPort(std::to_string(socks.Port()));
    return client;
  };
  auto up = newClient(ftpSocks5, local_.File("socks6.bin"));
  up->TransmitAsync();
  ASSERT_TRUE(up->WaitDone()) << up->Transcript();
  EXPECT_EQ(up->doneError, 0) << up->Transcript();
  EXPECT_TRUE(up->Shows("> EPSV")) << up->Transcript();
  // The contents are compared inside EXPECT_TRUE, not EXPECT_EQ, so a mismatch prints the short
  // message and not 100000 bytes of data.
  EXPECT_TRUE(ReadFile(server_->UploadDir() + "/socks6.bin") == bytes) << "stored file differs";

  // The download goes to another local name; writing to socks6.bin would leave the upload's own
  // source to be compared with the pattern.
  auto down = newClient(ftpSocks5, local_.File("socks6.back"));
  down->ReceiveAsync();
  ASSERT_TRUE(down->WaitDone()) << down->Transcript();
  EXPECT_EQ(down->doneError, 0) << down->Transcript();
  EXPECT_TRUE(ReadFile(local_.File("socks6.back")) == bytes) << "downloaded file differs";

  auto refused = newClient(ftpSocks4, local_.File("socks4.back"));
  refused->ReceiveAsync();
  // The refusal must still end the request: WaitDone has to succeed, and the failure shows in the
  // error code and message checked next.
  ASSERT_TRUE(refused->WaitDone()) << refused->Transcript();
  EXPECT_EQ(refused->doneError, 500);
  EXPECT_EQ(refused->GetErrorMessage(),
            "500 ESocketException: Connect: SOCKS 4 and 4A cannot reach an IPv6 address; use SOCKS 5");
}

// A name with an address of each family, in a hosts file of the test's own:
// whichever family the server listens on, the session reaches it (the
// other family's port refuses), and the data connections follow the family
// that answered: PASV and PORT for IPv4 though the name's first address is
// IPv6, EPSV and EPRT for IPv6.
TEST(VsftpdDualStack, ANameFallsOverToTheFamilyThatAnswers) {
  if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  testing::TempDir local;
  const std::string hosts = local.File("hosts");
  WriteFile(hosts, "127.0.0.1 dual.test\n::1 dual.test\n");
  // The setting is made by a static call and not on a client, so it is in place before the clients
  // below look up dual.test.
  DnsResolver::SetConfiguration("f", "", hosts);
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv4 refuses, IPv6 answers" : "IPv6 refuses, IPv4 answers");
    // The same port of the other family refuses: it is bound there and not
    // listening. Another test's connection may hold it there; a new server
    // on another port then makes that harmless.
    std::unique_ptr<fixtures::VsftpdServer> running;
    // Declared after the server, so it is destroyed first when the round ends.
    std::unique_ptr<RefusingPort> other;
    // The first pass runs because other is still null; later passes run only while the port could
    // not be held, five attempts at most.
    for (int attempt = 0; attempt < 5 && (other == nullptr || !other->Held()); ++attempt) {
      other.reset();
      // The new server is built before the assignment destroys the old one, so both exist for a
      // moment.
      running = std::make_unique<fixtures::VsftpdServer>(ipv6);
      if (!running->Unavailable().empty()) GTEST_SKIP() << running->Unavailable();
      other = std::make_unique<RefusingPort>(ipv6 ? "127.0.0.1" : "::1", running->Port());
    }
    ASSERT_TRUE(other->Held()) << "the port stays taken on the other family";
    const fixtures::VsftpdServer& server = *running;
    // Each family asks for a different pattern, because dual.back is reused: a file left from the
    // IPv4 round should not pass for the IPv6 download.
    const std::string bytes = PatternBytes(20000, ipv6 ? 6 : 4);
    server.PutFile("dual.bin", bytes);
    for (const bool passive : {true, false}) {
      SCOPED_TRACE(passive ? "passive" : "active");
      TestFtpClient client;
      client.HostName = "dual.test";
      client.Port = std::to_string(server.Port());
      client.UserName = "anonymous";
      client.PassWord = "guest";
      client.HostFileName = "dual.bin";
      client.SetLocalFileName(local.File("dual.back"));
      client.SetPassive(passive);
      client.ReceiveAsync();
      ASSERT_TRUE(client.WaitDone()) << client.Transcript();
      EXPECT_EQ(client.doneError, 0) << client.Transcript();
      // The expected command depends on both the address the server listens on and the mode, so
      // this proves which family the session ended up using.
      EXPECT_TRUE(client.Shows(testing::DataCommandPrefix(server.Address(), passive))) << client.Transcript();
      EXPECT_TRUE(ReadFile(local.File("dual.back")) == bytes) << "downloaded file differs";
    }
  }
  DnsResolver::SetConfiguration("", "");
}

TEST_F(VsftpdTransfer, AppendFileAddsToTheRemoteFile) {
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    const std::string first = PatternBytes(3000, 1), second = PatternBytes(5000, 2);
    // A separate remote name per mode, so the active round does not append to the file the passive
    // round has already extended.
    const std::string name = std::string("app") + (passive ? "p" : "a");
    WriteFile(local_.File("first"), first);
    WriteFile(local_.File("second"), second);
    auto up = NewClient(passive, true);
    up->HostFileName = name;
    up->SetLocalFileName(local_.File("first"));
    RunOk(*up, &TCustomFtpCli::TransmitAsync);
    auto append = NewClient(passive, true);
    append->HostFileName = name;
    append->SetLocalFileName(local_.File("second"));
    RunOk(*append, &TCustomFtpCli::AppendFileAsync);
    EXPECT_EQ(append->doneRequest, ftpAppendAsync);
    EXPECT_TRUE(append->Shows("> APPE " + name)) << append->Transcript();
    // The result must be 8000 bytes, the 3000 of the first upload followed by the 5000 appended;
    // an overwrite or a swapped order would fail.
    EXPECT_TRUE(ReadFile(server_->UploadDir() + "/" + name) == first + second);
  }
}

TEST_F(VsftpdTransfer, RestartGetResumesAPartialFile) {
  const std::string bytes = PatternBytes(300000, 3);
  server_->PutFile("resume.bin", bytes);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    const std::string path = local_.File(passive ? "resume.p" : "resume.a");
    // The local file's length is the resume point: no offset is set on the client, yet REST 123457
    // is expected below.
    WriteFile(path, bytes.substr(0, 123457));
    auto down = NewClient(passive, true);
    down->HostDirName = "/";
    down->HostFileName = "resume.bin";
    down->SetLocalFileName(path);
    std::vector<int64_t> counts;
    down->OnProgress = [&](TObject*, int64_t Count, bool&) { counts.push_back(Count); };
    RunOk(*down, &TCustomFtpCli::RestartGetAsync);
    EXPECT_TRUE(down->Shows("> REST 123457")) << down->Transcript();
    EXPECT_TRUE(ReadFile(path) == bytes) << "resumed file differs";
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 123457) << "the count starts at the resume offset";
    // Progress and ByteCount differ after a resume: progress starts from the offset 123457,
    // whereas ByteCount holds just the 176543 bytes moved in this session.
    EXPECT_EQ(down->ByteCount(), 300000 - 123457);
  }
}

TEST_F(VsftpdTransfer, RestartPutSendsTheRestOfTheFile) {
  const std::string bytes = PatternBytes(200000, 4);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    const std::string name = std::string("rput") + (passive ? "p" : "a");
    WriteFile(local_.File("head"), bytes.substr(0, 70001));
    WriteFile(local_.File("whole"), bytes);
    auto up = NewClient(passive, true);
    up->HostFileName = name;
    up->SetLocalFileName(local_.File("head"));
    RunOk(*up, &TCustomFtpCli::TransmitAsync);
    auto rest = NewClient(passive, true);
    rest->HostFileName = name;
    rest->SetLocalFileName(local_.File("whole"));
    // For an upload the offset is given explicitly. It equals the length of the part already
    // stored, 70001 bytes, so the two pieces meet without a gap or overlap.
    rest->SetResumeAt(70001);
    RunOk(*rest, &TCustomFtpCli::RestartPutAsync);
    // A restarted upload reports itself as ftpPutAsync, so a handler can't look for a separate
    // restart value here.
    EXPECT_EQ(rest->doneRequest, ftpPutAsync);
    EXPECT_TRUE(rest->Shows("> REST 70001")) << rest->Transcript();
    // 129999 bytes, the part after the offset, although the local file holds all 200000.
    EXPECT_EQ(rest->ByteCount(), 200000 - 70001);
    EXPECT_TRUE(ReadFile(server_->UploadDir() + "/" + name) == bytes) << "stored file differs";
  }
}

TEST_F(VsftpdTransfer, ListingsShowLineByLineWithoutALocalFile) {
  server_->PutFile("alpha.txt", "a");
  server_->PutFile("beta.txt", "b");
  struct Case {
    void (TCustomFtpCli::*request)();
    TFtpRequest type;
    const char* verb;
  };
  for (const auto& c : {Case{&TCustomFtpCli::DirectoryAsync, ftpDirectoryAsync, "> LIST"},
                        Case{&TCustomFtpCli::ListAsync, ftpListAsync, "> NLST"}}) {
    for (bool passive : {true, false}) {
      SCOPED_TRACE(std::string(c.verb) + (passive ? " passive" : " active"));
      auto list = NewClient(passive, true);
      list->HostDirName = "/";
      // With this flag set and no local file name given, the listing is delivered through
      // OnDisplayFile.
      list->DisplayFileFlag = true;
      std::vector<std::string> lines;
      list->OnDisplayFile = [&](TObject*, std::string& Msg) { lines.push_back(Msg); };
      RunOk(*list, c.request);
      EXPECT_EQ(list->doneRequest, c.type);
      EXPECT_EQ(list->Count(c.verb), 1) << list->Transcript();
      int named = 0;
      for (const auto& line : lines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "line ends are cut away";
        // Each line adds 0 or 1, even if it held both names, so two files run together on one line
        // would give 1 and fail. Other entries on the shared server add nothing.
        named += line.find("alpha.txt") != std::string::npos || line.find("beta.txt") != std::string::npos;
      }
      EXPECT_EQ(named, 2) << "one line per file";
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(local_.Path())) << "no local file is made for a display";
}

// Through danted the control and the data connection both go by SOCKS; the
// connection type forces passive mode, and the data socket asks the SOCKS
// server for the control connection's server address.
TEST_F(VsftpdTransfer, TransfersThroughSocks4And5) {
  fixtures::DantedServer socks;
  if (!socks.Unavailable().empty()) GTEST_SKIP() << socks.Unavailable();
  const std::string bytes = PatternBytes(100000, 9);
  WriteFile(local_.File("socks.bin"), bytes);
  for (TFtpConnectionType type : {ftpSocks5, ftpSocks4}) {
    SCOPED_TRACE(type == ftpSocks5 ? "SOCKS 5" : "SOCKS 4");
    const std::string name = type == ftpSocks5 ? "s5" : "s4";
    // Active mode is asked for on purpose, and the connection type is set afterwards, so the check
    // of Passive() below shows that the type overrides the earlier choice.
    auto up = NewClient(false, true);
    up->SetConnectionType(type);
    up->SetSocksServer("127.0.0.1");
    up->SetSocksPort(std::to_string(socks.Port()));
    EXPECT_TRUE(up->Passive()) << "SOCKS forces passive mode";
    up->HostFileName = name;
    up->SetLocalFileName(local_.File("socks.bin"));
    RunOk(*up, &TCustomFtpCli::TransmitAsync);
    EXPECT_TRUE(ReadFile(server_->UploadDir() + "/" + name) == bytes) << "stored file differs";

    auto down = NewClient(false, true);
    down->SetConnectionType(type);
    down->SetSocksServer("127.0.0.1");
    down->SetSocksPort(std::to_string(socks.Port()));
    down->HostFileName = name;
    down->SetLocalFileName(local_.File(name + ".back"));
    RunOk(*down, &TCustomFtpCli::ReceiveAsync);
    EXPECT_TRUE(ReadFile(local_.File(name + ".back")) == bytes) << "downloaded file differs";
  }
}

// SOCKS 4 and 4A carry IPv4 addresses only, and through SOCKS only one
// address of a name is asked for: a name of both families whose IPv6 address
// the system puts first is reached by its IPv4 address, with PASV as on any
// IPv4 session, as it was before names had IPv6 addresses at all.
TEST_F(VsftpdTransfer, Socks4ReachesANameOfBothFamiliesByItsIPv4Address) {
  if (!testing::IPv6LoopbackWorks()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  fixtures::DantedServer socks;
  if (!socks.Unavailable().empty()) GTEST_SKIP() << socks.Unavailable();
  const std::string hosts = local_.File("hosts");
  WriteFile(hosts, "127.0.0.1 dual.test\n::1 dual.test\n");
  DnsResolver::SetConfiguration("f", "", hosts);
  {
    // What makes the case: the name's first address is the IPv6 one.
    TWSocket lookup(nullptr);
    // The callback's error is a uint16_t, so -1 can't come from it: any value from 0 up means the
    // lookup has ended, and success is checked separately.
    int looked = -1;
    lookup.OnDnsLookupDone = [&](TObject*, uint16_t error) { looked = error; };
    lookup.DnsLookup("dual.test");
    ASSERT_TRUE(testing::RunUntil([&] { return looked >= 0; }));
    ASSERT_EQ(looked, 0);
    // If the IPv4 address came first, the transfers below would succeed without showing that the
    // IPv6 one is passed over, so the test stops here.
    ASSERT_EQ(lookup.DnsResult(), "::1");
  }
  const std::string bytes = PatternBytes(30000, 3);
  WriteFile(local_.File("dual4.bin"), bytes);
  for (TFtpConnectionType type : {ftpSocks4, ftpSocks4A}) {
    SCOPED_TRACE(type == ftpSocks4 ? "SOCKS 4" : "SOCKS 4A");
    const std::string name = type == ftpSocks4 ? "dual4" : "dual4a";
    const auto through = [&](std::unique_ptr<TestFtpClient> client) {
      client->HostName = "dual.test";
      client->SetConnectionType(type);
      client->SetSocksServer("127.0.0.1");
      client->SetSocksPort(std::to_string(socks.Port()));
      client->HostFileName = name;
      return client;
    };
    auto up = through(NewClient(true, true));
    up->SetLocalFileName(local_.File("dual4.bin"));
    RunOk(*up, &TCustomFtpCli::TransmitAsync);
    // PASV rather than EPSV shows that the control connection reached the server by IPv4.
    EXPECT_TRUE(up->Shows("> PASV")) << up->Transcript();
    EXPECT_TRUE(ReadFile(server_->UploadDir() + "/" + name) == bytes) << "stored file differs";
    auto down = through(NewClient(true, true));
    down->SetLocalFileName(local_.File(name + ".back"));
    RunOk(*down, &TCustomFtpCli::ReceiveAsync);
    EXPECT_TRUE(ReadFile(local_.File(name + ".back")) == bytes) << "downloaded file differs";
  }
  DnsResolver::SetConfiguration("", "");
}

}  // namespace
}  // namespace zavli
