// High-level requests against a scripted server: the steps each request
// runs, the request type and error word it ends with, the skips, the reply
// restored after QUIT, aborts, and steps that refuse to start.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/fixtures/scripted_ftp_server.h"
#include "tests/ftp/ftp_test_support.h"

namespace zavli::test {
namespace {

using Exchange = std::pair<std::string, std::string>;  // line expected, reply

// The greeting goes first because an FTP server speaks before the client does. After it, each
// expected line is paired with the reply it gets.
void Play(ScriptedFtpServer& server, const std::vector<Exchange>& exchanges) {
  server.Send("220 hi\r\n");
  for (const auto& [line, reply] : exchanges) server.Expect(line, reply);
  server.Start();
}

struct SequenceCase {
  const char* name;
  // A pointer to member lets one test body start whichever request a case names.
  void (TCustomFtpCli::*request)();
  std::vector<Exchange> exchanges;
  TFtpRequest type;
  uint16_t error;
  std::string lastResponse;  // what the handler sees
  // Comes last with a default so that a case can leave it out; an empty directory means that no
  // CWD is expected.
  std::string hostDir = "/pub";
};

// Test names, not bytes, in the failure reports.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, RunsItsStepsInOrderAndEndsWithItsTypeAndError) {
  const SequenceCase& c = GetParam();
  ScriptedFtpServer server;
  Play(server, c.exchanges);
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  client.HostDirName = c.hostDir;
  client.HostFileName = "f.txt";
  // Rename sends this value as the RNTO target and DoQuote sends it as the command itself, so one
  // string serves both. The other cases would show it in the received lines if it leaked into
  // them.
  client.SetLocalFileName("SITE CHMOD 644 f.txt");
  (client.*c.request)();
  ASSERT_TRUE(seen.WaitDone()) << server.Failure();
  ASSERT_TRUE(server.WaitScriptDone());
  // The condition never holds, so this simply pumps for 50 ms and gives a second request-done
  // event the chance to arrive before the count is checked.
  PumpUntil([] { return false; }, 50);
  ASSERT_EQ(seen.dones.size(), 1u);
  EXPECT_EQ(seen.LastDone().type, c.type);
  EXPECT_EQ(seen.LastDone().error, c.error);
  EXPECT_EQ(seen.LastDone().lastResponse, c.lastResponse);
  EXPECT_EQ(seen.LastDone().state, ftpReady);
  EXPECT_EQ(server.Failure(), "");
  std::vector<std::string> expected;
  for (const auto& exchange : c.exchanges) expected.push_back(exchange.first);
  // Compares the whole list, so a command too many fails as surely as a missing one, for example a
  // QUIT sent after a refused step.
  EXPECT_EQ(server.Received(), expected);
}

const Exchange kUser{"USER alice", "331 pw?\r\n"};
const Exchange kPass{"PASS pw-secret", "230 in\r\n"};
const Exchange kCwd{"CWD /pub", "250 ok\r\n"};
const Exchange kQuit{"QUIT", "221 bye\r\n"};

using C = TCustomFtpCli;
// A request that opens its own session ends with QUIT, yet the handler sees the reply from before
// it: SYST's "215 UNIX", not "221 bye". A refused QUIT still sets the error, so SystemQuitRefused
// ends with 500 beside the 215 text. A refused earlier step ends the request without QUIT, and a
// 230 to USER skips PASS. In the last case both replies arrive after USER; the 230 must wait in
// the buffer until PASS has been sent.
INSTANTIATE_TEST_SUITE_P(
    Sequencer, SequenceTest,
    ::testing::Values(
        SequenceCase{"Connect", &C::ConnectAsync, {kUser, kPass}, ftpConnectAsync, 0, "230 in"},
        SequenceCase{"ConnectWithout PassOn230",
                     &C::ConnectAsync,
                     {{"USER alice", "230 no password needed\r\n"}},
                     ftpConnectAsync,
                     0,
                     "230 no password needed"},
        SequenceCase{"ConnectLoginRefused", &C::ConnectAsync, {kUser, {"PASS pw-secret", "530 no\r\n"}}, ftpConnectAsync, 530,
                     "530 no"},
        SequenceCase{"System", &C::SystemAsync, {kUser, kPass, {"SYST", "215 UNIX\r\n"}, kQuit}, ftpSystemAsync, 0,
                     "215 UNIX"},
        SequenceCase{"SystemQuitRefused",
                     &C::SystemAsync,
                     {kUser, kPass, {"SYST", "215 UNIX\r\n"}, {"QUIT", "500 no\r\n"}},
                     ftpSystemAsync,
                     500,
                     "215 UNIX"},
        SequenceCase{"FileSize", &C::FileSizeAsync, {kUser, kPass, kCwd, {"SIZE f.txt", "213 42\r\n"}, kQuit},
                     ftpSizeAsync, 0, "213 42"},
        SequenceCase{"FileSizeWithoutDirSendsNoCwd",
                     &C::FileSizeAsync,
                     {kUser, kPass, {"SIZE f.txt", "213 42\r\n"}, kQuit},
                     ftpSizeAsync,
                     0,
                     "213 42",
                     ""},
        SequenceCase{"Mkdir", &C::MkdirAsync, {kUser, kPass, kCwd, {"MKD f.txt", "257 made\r\n"}, kQuit},
                     ftpMkdirAsync, 0, "257 made"},
        SequenceCase{"Rmdir", &C::RmdirAsync, {kUser, kPass, kCwd, {"RMD f.txt", "250 gone\r\n"}, kQuit},
                     ftpRmdirAsync, 0, "250 gone"},
        SequenceCase{"Delete", &C::DeleteAsync, {kUser, kPass, kCwd, {"DELE f.txt", "250 gone\r\n"}, kQuit},
                     ftpDeleteAsync, 0, "250 gone"},
        SequenceCase{"DeleteRefusedSendsNoQuit",
                     &C::DeleteAsync,
                     {kUser, kPass, kCwd, {"DELE f.txt", "550 no such file\r\n"}},
                     ftpDeleteAsync,
                     550,
                     "550 no such file"},
        SequenceCase{"Rename",
                     &C::RenameAsync,
                     {kUser, kPass, kCwd, {"RNFR f.txt", "350 next\r\n"},
                      {"RNTO SITE CHMOD 644 f.txt", "250 renamed\r\n"}, kQuit},
                     ftpRenameAsync,
                     0,
                     "250 renamed"},
        SequenceCase{"DoQuote", &C::DoQuoteAsync, {kUser, kPass, kCwd, {"SITE CHMOD 644 f.txt", "200 done\r\n"}, kQuit},
                     ftpDoQuoteAsync, 0, "200 done"},
        SequenceCase{"CwdRefused", &C::MkdirAsync, {kUser, kPass, {"CWD /pub", "550 no dir\r\n"}}, ftpMkdirAsync, 550,
                     "550 no dir"},
        SequenceCase{"RepliesInOneEventAreReadInOrder",
                     &C::ConnectAsync,
                     {{"USER alice", "331 pw?\r\n230 in\r\n"}, {"PASS pw-secret", ""}},
                     ftpConnectAsync,
                     0,
                     "230 in"}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest does not accept spaces in test names, and one case name has one.
      std::erase(name, ' ');
      return name;
    });

TEST(SequencerTest, StateSequenceOfASession) {
  ScriptedFtpServer server;
  Play(server, {kUser, kPass, {"SYST", "215 UNIX\r\n"}, kQuit});
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  client.SystemAsync();
  ASSERT_TRUE(seen.WaitDone());
  // The first four states cover the lookup, the greeting and the connection. Each of the four
  // commands then waits for its response and returns to ftpInternalReady, with QUIT passing
  // through ftpNotConnected on the way. ftpReady comes once, at the end of the whole request, so
  // it must not appear between steps.
  EXPECT_EQ(seen.states,
            (std::vector<TFtpState>{ftpDnsLookup, ftpWaitingBanner, ftpConnected, ftpInternalReady,
                                    ftpWaitingResponse, ftpInternalReady, ftpWaitingResponse, ftpInternalReady,
                                    ftpWaitingResponse, ftpInternalReady, ftpWaitingResponse, ftpNotConnected,
                                    ftpInternalReady, ftpReady}));
  EXPECT_EQ(seen.sessionConnected.size(), 1u);
  EXPECT_EQ(seen.sessionClosed.size(), 1u);
}

TEST(SequencerTest, AlreadyConnectedAndNotReadyAreRefused) {
  ScriptedFtpServer server;
  Play(server, {kUser, kPass, {"SYST", "215 UNIX\r\n"}});
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  client.ConnectAsync();
  // The loop has not been pumped since ConnectAsync, so that request is still running and a second
  // one is turned down at the call itself.
  EXPECT_EQ(RefusalOf([&] { client.SystemAsync(); }), "FTP component not ready");
  ASSERT_TRUE(seen.WaitDone());
  // The client is idle now, so the refusal has another cause: a request that opens a connection
  // cannot start on an open one.
  EXPECT_EQ(RefusalOf([&] { client.ConnectAsync(); }), "FTP component already connected");
  // A set without Open runs on the open connection.
  client.SystAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  EXPECT_EQ(seen.LastDone().error, 0);
}

TEST(SequencerTest, AbortDuringASequenceEndsWith426) {
  ScriptedFtpServer server;
  // The empty reply leaves the client waiting after USER, which holds the sequence still for the
  // abort.
  Play(server, {{"USER alice", ""}});
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  client.ReceiveAsync();
  // Waiting until the server has the line makes sure that the abort hits a command in flight and
  // not the connection being set up.
  ASSERT_TRUE(PumpUntil([&] { return server.Received().size() == 1; }));
  ASSERT_EQ(client.GetState(), ftpWaitingResponse);
  client.AbortAsync();
  ASSERT_TRUE(seen.WaitDone());
  PumpUntil([] { return false; }, 50);
  ASSERT_EQ(seen.dones.size(), 1u);
  // The type is that of the request the caller started, although the step cut short was USER.
  EXPECT_EQ(seen.LastDone().type, ftpReceiveAsync);
  EXPECT_EQ(seen.LastDone().error, 426);
  EXPECT_EQ(seen.LastDone().errorMessage, "426 Operation aborted.");
  EXPECT_EQ(client.GetState(), ftpReady);
  EXPECT_FALSE(client.GetConnected());
}

TEST(SequencerTest, ServerCloseMidSequenceIsAFailure) {
  ScriptedFtpServer server;
  Play(server, {kUser});
  server.Close();
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  client.SystemAsync();
  ASSERT_TRUE(seen.WaitDone());
  EXPECT_EQ(seen.LastDone().error, 500);
  // The script holds no such line: the client makes up this reply itself when the connection goes
  // away, so a lost connection reads like a server's refusal.
  EXPECT_EQ(seen.LastDone().lastResponse, "500 Control connection closed.");
}

// A step that refuses to start ends the sequence with 500 and its text,
// whether the refusal is an exception or goes to OnError.
TEST(SequencerTest, RefusedStepEndsTheSequence) {
  // The first pass leaves OnError unset and the second installs it; the request must end the same
  // way in both.
  for (bool withOnError : {false, true}) {
    ScriptedFtpServer server;
    Play(server, {kUser});
    TFtpClient client(nullptr);
    ClientRecorder seen(client);
    // The server asks for a password after USER, and the empty one makes the PASS step refuse
    // before anything is sent for it.
    PointAt(client, server.PortText(), "alice", "");
    if (withOnError) client.OnError = [&](TObject*, std::string& msg) { seen.errors.push_back(msg); };
    client.ConnectAsync();
    ASSERT_TRUE(seen.WaitDone()) << withOnError;
    EXPECT_EQ(seen.LastDone().type, ftpConnectAsync);
    EXPECT_EQ(seen.LastDone().error, 500);
    EXPECT_EQ(seen.LastDone().statusCode, 500);
    // The client puts 500 in front of the refusal's own text, which gives a local failure the same
    // shape as a server reply.
    EXPECT_EQ(seen.LastDone().lastResponse, "500 Password emtpy");
    EXPECT_EQ(seen.LastDone().errorMessage, "500 Password emtpy");
    EXPECT_EQ(seen.errors.size(), withOnError ? 1u : 0u);
  }
}

TEST(SequencerTest, InjectionInsideASequenceIsARefusedStep) {
  ScriptedFtpServer server;
  Play(server, {kUser, kPass});
  TFtpClient client(nullptr);
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  // No directory is set, so SIZE follows the login directly and is the step that would carry this
  // name.
  client.HostFileName = "x\r\nDELE y";
  client.FileSizeAsync();
  ASSERT_TRUE(seen.WaitDone());
  EXPECT_EQ(seen.LastDone().error, 500);
  EXPECT_EQ(seen.LastDone().lastResponse, "500 Command refused: it contains a carriage return (CR)");
  PumpUntil([] { return false; }, 50);
  // Neither SIZE nor the DELE hidden in the name may reach the server: the line is refused as a
  // whole, not sent up to the break.
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"USER alice", "PASS pw-secret"}));
}

TEST(SequencerTest, StepsNotBuiltYetOrWithoutConnectionRefuseCleanly) {
  // Without a connection the first step of GetAsync refuses; the sequence
  // ends with 500 instead of waiting for ever.
  TFtpClient client(nullptr);
  // PointAt is not called and no server runs, because GetAsync expects a connection that is
  // already open and does not make one.
  ClientRecorder seen(client);
  client.GetAsync();
  ASSERT_TRUE(seen.WaitDone());
  EXPECT_EQ(seen.LastDone().type, ftpGetAsync);
  EXPECT_EQ(seen.LastDone().error, 500);
  EXPECT_EQ(client.GetState(), ftpReady);
}

}  // namespace
}  // namespace zavli::test

namespace zavli::test {
namespace {

// Steps replaced through their virtual slots: the data steps complete at
// once, and the download step notes the offset it would start from.
class StepClient : public TFtpClient {
 public:
  StepClient() : TFtpClient(nullptr) {}
  // Finishing here keeps the data connection out of the test, so the script needs no exchange for
  // it.
  void PortAsync() override { CompleteStep(); }
  void ExecGetAsync() override {
    // Read when the download step starts, which is after the reply to REST has been handled.
    resumeSeen = FResumeAt;
    CompleteStep();
  }
  // Starts at a value that none of the cases expects, so a download step that never ran cannot
  // pass for an offset of 0.
  int64_t resumeSeen = -2;

 private:
  // Ends the step with error 0 inside the call that started it, so the sequence moves on without a
  // server reply.
  void CompleteStep() {
    FRequestDoneFlag = false;
    TriggerRequestDone(0);
  }
};

TEST(SequencerTest, DownloadResumesOnlyAfterAnAcceptedRest) {
  const std::string path = ::testing::TempDir() + "zavli_restart_get.bin";
  // The temporary stream closes at the end of this statement, so all ten bytes are on disk before
  // the client looks at the file's size.
  std::ofstream(path, std::ios::binary) << "0123456789";
  // The local file's ten bytes become "REST 10". Only a 350 lets the download start at offset 10;
  // after a 200 it starts again from 0. With no local file there is nothing to resume, so REST is
  // not sent at all.
  struct Case {
    std::string file;
    std::vector<Exchange> rest;
    int64_t resume;
  } cases[] = {
      {path, {{"REST 10", "350 restarting\r\n"}}, 10},
      {path, {{"REST 10", "200 fine\r\n"}}, 0},
      {path + ".missing", {}, 0},
  };
  for (const Case& c : cases) {
    // Every case logs in and switches to binary with TYPE I; the REST exchange, if the case has
    // one, must come after that and before QUIT.
    std::vector<Exchange> exchanges{kUser, kPass, {"TYPE I", "200 ok\r\n"}};
    exchanges.insert(exchanges.end(), c.rest.begin(), c.rest.end());
    exchanges.push_back(kQuit);
    ScriptedFtpServer server;
    Play(server, exchanges);
    StepClient client;
    ClientRecorder seen(client);
    PointAt(client, server.PortText());
    client.SetLocalFileName(c.file);
    client.RestartGetAsync();
    ASSERT_TRUE(seen.WaitDone()) << server.Failure();
    EXPECT_EQ(seen.LastDone().type, ftpRestartGetAsync);
    // A REST that was not accepted costs only the resume: the request itself still succeeds.
    EXPECT_EQ(seen.LastDone().error, 0);
    EXPECT_EQ(client.resumeSeen, c.resume) << c.file;
    EXPECT_EQ(server.Failure(), "");
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace zavli::test
