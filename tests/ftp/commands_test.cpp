// Single commands on an open session: accepted codes, the values taken from
// replies, REST, QUIT, ABOR/STAT/QUIT without a connection, the refusal of
// command lines that would inject commands, and the PASS mask.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/fixtures/scripted_ftp_server.h"
#include "tests/ftp/ftp_test_support.h"

namespace zavli::test {
namespace {

// Exposes what the tests must set or see beyond the public interface.
class TestClient : public TFtpClient {
 public:
  // The using-declaration makes the inherited restart offset public, so that a test can read what
  // REST computed or set an offset by hand.
  TestClient() : TFtpClient(nullptr) {}
  using TCustomFtpCli::FResumeAt;
};

// Opens a session on a server that greets and then plays the rest.
void Open(TestClient& client, ClientRecorder& seen, ScriptedFtpServer& server) {
  server.Start();
  PointAt(client, server.PortText());
  client.OpenAsync();
  // A failed ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well. The completion awaited here is the session's first, which is why the tests go
  // on to wait for number 2.
  ASSERT_TRUE(seen.WaitDone()) << server.Failure();
  ASSERT_EQ(seen.LastDone().error, 0);
}

// One row of the command table. An error of 0 means success; otherwise it is the refused reply
// code, or 500 when the reply had no valid code.
struct CommandCase {
  const char* name;
  // Points to a member of the base class, so one test body can start any of the requests on a
  // TestClient.
  void (TCustomFtpCli::*request)();
  std::string sent;   // the line the server must see
  std::string reply;  // what it answers
  TFtpRequest type;
  uint16_t error;
  int32_t status;
};

// Test names, not bytes, in the failure reports.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, EndsWithTheCheckedReply) {
  const CommandCase& c = GetParam();
  ScriptedFtpServer server;
  server.Send("220 hi\r\n").Expect(c.sent, c.reply);
  TestClient client;
  ClientRecorder seen(client);
  // One set of names serves all the rows: the host file name goes into MKD, RMD, DELE and RNFR,
  // and the directory into CWD.
  client.HostFileName = "f.txt";
  client.HostDirName = "/d";
  // QuoteAsync sends the local file name as the command line itself, and RenToAsync uses it as the
  // new name, hence "NOOP" and "RNTO NOOP" in the table.
  client.SetLocalFileName("NOOP");
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  (client.*c.request)();
  ASSERT_TRUE(seen.WaitDone(2)) << server.Failure();
  // The condition is never true, so this pumps for the full 30 ms and gives a surplus completion
  // time to arrive before the count is checked.
  PumpUntil([] { return false; }, 30);
  ASSERT_EQ(seen.dones.size(), 2u);
  EXPECT_EQ(seen.LastDone().type, c.type);
  EXPECT_EQ(seen.LastDone().error, c.error);
  EXPECT_EQ(seen.LastDone().statusCode, c.status);
  EXPECT_EQ(seen.LastDone().state, ftpReady);
  // Expect is content with the start of a line, as "CWD" and "SIZE" elsewhere show, so the whole
  // line is compared here.
  EXPECT_EQ(server.Received().back(), c.sent);
  EXPECT_EQ(server.Failure(), "");
}

using C = TCustomFtpCli;
// Success depends on the command, not just on the reply: 331 completes USER but fails PASS, and
// CDUP refuses a 200 that TYPE accepts. QUOTE has no list of its own and takes a valid code below
// 500, so 499 succeeds and 500 fails. In QuoteMultiLine, " 211 b" does not end the reply because
// of its leading blank; "211 end" does. TypeAscii is reported as ftpTypeSetAsync, the same type as
// TypeSet.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTest,
    ::testing::Values(
        CommandCase{"User331", &C::UserAsync, "USER alice", "331 pw?\r\n", ftpUserAsync, 0, 331},
        CommandCase{"User230", &C::UserAsync, "USER alice", "230 in\r\n", ftpUserAsync, 0, 230},
        CommandCase{"Pass331Fails", &C::PassAsync, "PASS pw-secret", "331 again\r\n", ftpPassAsync, 331, 331},
        CommandCase{"Pass202Fails", &C::PassAsync, "PASS pw-secret", "202 no need\r\n", ftpPassAsync, 202, 202},
        CommandCase{"Cwd257", &C::CwdAsync, "CWD /d", "257 ok\r\n", ftpCwdAsync, 0, 257},
        CommandCase{"CDup200Fails", &C::CDupAsync, "CDUP", "200 ok\r\n", ftpCDupAsync, 200, 200},
        CommandCase{"Mkd", &C::MkdAsync, "MKD f.txt", "257 \"f.txt\" made\r\n", ftpMkdAsync, 0, 257},
        CommandCase{"Rmd550", &C::RmdAsync, "RMD f.txt", "550 no\r\n", ftpRmdAsync, 550, 550},
        CommandCase{"Dele", &C::DeleAsync, "DELE f.txt", "250 gone\r\n", ftpDeleAsync, 0, 250},
        CommandCase{"RenFrom", &C::RenFromAsync, "RNFR f.txt", "350 go on\r\n", ftpRenFromAsync, 0, 350},
        CommandCase{"RenTo", &C::RenToAsync, "RNTO NOOP", "250 done\r\n", ftpRenToAsync, 0, 250},
        CommandCase{"Syst", &C::SystAsync, "SYST", "215 UNIX Type: L8\r\n", ftpSystAsync, 0, 215},
        CommandCase{"TypeSet", &C::TypeSetAsync, "TYPE I", "200 ok\r\n", ftpTypeSetAsync, 0, 200},
        CommandCase{"TypeAscii", &C::TypeAsciiAsync, "TYPE A", "200 ok\r\n", ftpTypeSetAsync, 0, 200},
        CommandCase{"Quote499Succeeds", &C::QuoteAsync, "NOOP", "499 odd\r\n", ftpQuoteAsync, 0, 499},
        CommandCase{"Quote500Fails", &C::QuoteAsync, "NOOP", "500 what\r\n", ftpQuoteAsync, 500, 500},
        CommandCase{"QuoteMultiLine", &C::QuoteAsync, "NOOP", "211-a\r\n 211 b\r\n\r\n211-c\r\n211 end\r\n",
                    ftpQuoteAsync, 0, 211},
        // A code outside 100..599 is no reply: it fails even a command that
        // takes any code below 500, and cannot be cut down to 0.
        CommandCase{"FourDigitCodeFails", &C::SystAsync, "SYST", "2150 odd\r\n", ftpSystAsync, 500, 500},
        CommandCase{"Code000FailsWithoutAList", &C::QuoteAsync, "NOOP", "000 ok\r\n", ftpQuoteAsync, 500, 500},
        CommandCase{"Code099FailsWithoutAList", &C::QuoteAsync, "NOOP", "099 ok\r\n", ftpQuoteAsync, 500, 500},
        CommandCase{"Code65536FailsPass", &C::PassAsync, "PASS pw-secret", "65536 ok\r\n", ftpPassAsync, 500, 500},
        CommandCase{"Code99999FailsUser", &C::UserAsync, "USER alice", "99999 ok\r\n", ftpUserAsync, 500, 500},
        CommandCase{"QuitWith500", &C::QuitAsync, "QUIT", "500 no\r\n", ftpQuitAsync, 500, 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandRequestTest, ReplySplitBetweenCrAndLfIsReassembled) {
  ScriptedFtpServer server;
  // The pause lets the CR arrive in a read of its own. The reader must hold the line until the LF
  // comes, and neither character may remain in the reported text.
  server.Send("220 hi\r\n").Expect("SYST", "215 UNIX\r").Delay(60).Send("\n");
  TestClient client;
  ClientRecorder seen(client);
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  client.SystAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  EXPECT_EQ(seen.LastDone().lastResponse, "215 UNIX");
}

TEST(CommandRequestTest, ValuesTakenFromReplies) {
  ScriptedFtpServer server;
  server.Send("220 hi\r\n")
      .Expect("PWD", "257 \"/a\"\"b\" is current\r\n")
      .Expect("CWD", "250 changed\r\n")
      .Expect("SIZE", "213 5368709120\r\n")
      .Expect("SIZE", "213\r\n")
      .Expect("SIZE", "550 none\r\n");
  TestClient client;
  ClientRecorder seen(client);
  client.HostDirName = "/x";
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  client.PwdAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  // Inside the quoted path a doubled quote stands for one, so "/a""b" is read as /a"b.
  EXPECT_EQ(client.GetReplyDirectory(), "/a\"b");
  client.CwdAsync();
  ASSERT_TRUE(seen.WaitDone(3));
  // The CWD reply quotes no path, so the directory found by PWD is cleared rather than left behind
  // as a stale answer.
  EXPECT_EQ(client.GetReplyDirectory(), "");
  client.SizeAsync();
  ASSERT_TRUE(seen.WaitDone(4));
  // 5368709120 is 5 * 2^30, more than 32 bits can hold, so a narrower type anywhere on the way
  // would show up here.
  EXPECT_EQ(client.GetRemoteFileSize(), 5368709120);
  client.SizeAsync();
  ASSERT_TRUE(seen.WaitDone(5));
  // A 213 without a number succeeds but gives 0, not the size from the request before.
  EXPECT_EQ(client.GetRemoteFileSize(), 0);
  client.SizeAsync();
  ASSERT_TRUE(seen.WaitDone(6));
  EXPECT_EQ(seen.LastDone().error, 550);
  EXPECT_EQ(client.GetRemoteFileSize(), 0);
}

TEST(CommandRequestTest, ProxyUserForms) {
  // Through a proxy the real target travels in the USER line as user@host. The port is added only
  // when it is not the standard one: "ftp", "FTP" and "21" add nothing, while "2121" adds ":2121".
  struct Case {
    std::string port;
    std::string sent;
  } cases[] = {{"ftp", "USER alice@ftp.example.org"},
               {"FTP", "USER alice@ftp.example.org"},
               {"21", "USER alice@ftp.example.org"},
               {"2121", "USER alice@ftp.example.org:2121"}};
  for (const Case& c : cases) {
    ScriptedFtpServer server;
    server.Send("220 proxy\r\n").Expect("USER", "331 pw?\r\n");
    server.Start();
    TestClient client;
    ClientRecorder seen(client);
    client.SetConnectionType(ftpProxy);
    // The scripted server plays the proxy, so the connection goes to this address and HostName
    // serves only as text for the USER line.
    client.ProxyServer = "127.0.0.1";
    client.SetProxyPort(server.PortText());
    client.HostName = "ftp.example.org";
    client.Port = c.port;
    client.UserName = "alice";
    client.OpenAsync();
    ASSERT_TRUE(seen.WaitDone()) << server.Failure();
    ASSERT_EQ(seen.LastDone().error, 0);
    client.UserAsync();
    ASSERT_TRUE(seen.WaitDone(2));
    EXPECT_EQ(server.Received().at(0), c.sent) << c.port;
  }
}

TEST(CommandRequestTest, RestSendsTheLocalSizeOrNothing) {
  const std::string path = ::testing::TempDir() + "zavli_rest_test.bin";
  // The temporary stream is closed at the end of this statement, so all ten bytes are in the file
  // before REST asks for its size.
  std::ofstream(path, std::ios::binary) << "0123456789";
  ScriptedFtpServer server;
  // Just two REST lines are scripted, although more requests follow: those with nothing to resume
  // must not reach the server.
  server.Send("220 hi\r\n").Expect("REST 10", "350 ok\r\n").Expect("REST 7", "350 ok\r\n");
  TestClient client;
  ClientRecorder seen(client);
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));

  client.SetLocalFileName(path);
  client.RestAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  EXPECT_EQ(seen.LastDone().type, ftpRestAsync);
  // The offset comes from the local file's size, ten bytes, and is kept for the transfer that
  // would follow.
  EXPECT_EQ(client.FResumeAt, 10);

  // No such file, an empty file, or a caller's offset of 0: nothing is sent
  // and the request completes at once.
  std::ofstream(path + ".empty", std::ios::binary).flush();
  for (const std::string& name : {path + ".missing", path + ".empty"}) {
    client.SetLocalFileName(name);
    client.RestAsync();
    // The client is ready as soon as the call returns, but the completion event is delivered later
    // by the message loop, so it still has to be awaited.
    EXPECT_EQ(client.GetState(), ftpReady);
    // The count is read before the wait begins, so this waits for exactly one more completion.
    ASSERT_TRUE(seen.WaitDone(seen.dones.size() + 1));
    EXPECT_EQ(seen.LastDone().error, 0);
    EXPECT_EQ(seen.LastDone().type, ftpRestAsync);
  }
  // With this option the offset is the caller's and the file's size is ignored: 0 sends nothing
  // although the file holds ten bytes, and 7 sends "REST 7".
  client.Options.Include(ftpNoAutoResumeAt);
  client.SetLocalFileName(path);
  client.FResumeAt = 0;
  client.RestAsync();
  ASSERT_TRUE(seen.WaitDone(seen.dones.size() + 1));
  client.FResumeAt = 7;
  client.RestAsync();
  ASSERT_TRUE(seen.WaitDone(seen.dones.size() + 1));
  // Comparing the whole list proves that the three requests without an offset sent nothing.
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"REST 10", "REST 7"}));
  std::remove(path.c_str());
  std::remove((path + ".empty").c_str());
}

// A server may answer QUIT with its goodbye or just by closing: either way
// the session ended as asked.
class QuitTest : public ::testing::TestWithParam<bool> {};

TEST_P(QuitTest, ClosesAndSucceeds) {
  const bool with221 = GetParam();
  ScriptedFtpServer server;
  // The empty answer sends no reply, so in that case the close which follows is all the client
  // gets.
  server.Send("220 hi\r\n").Expect("QUIT", with221 ? "221 bye\r\n" : "");
  if (!with221) server.Close();
  TestClient client;
  ClientRecorder seen(client);
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  // Drops the states of the opening, so that the list compared below holds only the transitions of
  // QUIT.
  seen.states.clear();
  client.QuitAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  PumpUntil([] { return false; }, 30);
  ASSERT_EQ(seen.dones.size(), 2u);
  EXPECT_EQ(seen.LastDone().error, 0);
  EXPECT_EQ(seen.LastDone().type, ftpQuitAsync);
  // Both ways of ending give a single close event with error 0; a close that answers QUIT is not
  // reported as a lost connection.
  EXPECT_EQ(seen.sessionClosed, std::vector<uint16_t>{0});
  EXPECT_FALSE(client.GetConnected());
  // The client is marked as not connected before it becomes ready, so a handler that sees ftpReady
  // already finds the session gone.
  EXPECT_EQ(seen.states,
            (std::vector<TFtpState>{ftpWaitingResponse, ftpNotConnected, ftpInternalReady, ftpReady}));
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "With221" : "WithAClose");
                         });

TEST(CommandRequestTest, ServerCloseWhileACommandWaitsIsAFailure) {
  ScriptedFtpServer server;
  // The dash after 215 announces more lines, so the command is still waiting when the connection
  // closes. The half-read reply must not count as success.
  server.Send("220 hi\r\n").Expect("SYST", "215-part one\r\n").Close();
  TestClient client;
  ClientRecorder seen(client);
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  client.SystAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  EXPECT_EQ(seen.LastDone().error, 500);
  EXPECT_EQ(seen.LastDone().statusCode, 500);
  // The client puts a 500 reply of its own in place of the last line received, so the last
  // response and the error message agree.
  EXPECT_EQ(seen.LastDone().lastResponse, "500 Control connection closed.");
  EXPECT_EQ(seen.LastDone().errorMessage, "500 Control connection closed.");
}

// A reply of exactly the bound's lines is a reply; one line more fails the
// command, ends the session, and the next reply starts a count of its own.
TEST(CommandRequestTest, ReplyBoundIsExactAndCountsEachReplyAlone) {
  // The loop adds one line fewer than the bound and the final line makes it full: with a bound of
  // 10000, 9999 continuation lines and one end line.
  std::string atBound;
  for (std::size_t i = 1; i < kMaxReplyLines; ++i) atBound += "211-line\r\n";
  atBound += "211 end\r\n";
  ScriptedFtpServer server;
  // The delay at the end keeps the server from closing first, so the close seen after the third
  // reply is the client's own.
  server.Send("220 hi\r\n")
      .Expect("NOOP", atBound)
      .Expect("NOOP", atBound)
      .Expect("NOOP", "211-one more\r\n" + atBound)
      .Delay(2000);
  TestClient client;
  ClientRecorder seen(client);
  client.SetLocalFileName("NOOP");
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  // Completion 1 was the Open, so the three NOOP requests are numbers 2 to 4 and stand at indexes
  // 1 to 3 of the list.
  for (std::size_t request = 2; request <= 4; ++request) {
    client.QuoteAsync();
    ASSERT_TRUE(seen.WaitDone(request)) << server.Failure();
  }
  EXPECT_EQ(seen.dones[1].error, 0);
  // The second full reply passes only because the line count starts again with each reply.
  EXPECT_EQ(seen.dones[2].error, 0);
  EXPECT_EQ(seen.dones[3].error, 500);
  EXPECT_EQ(seen.dones[3].errorMessage, "500 Reply too long (more than 10000 lines)");
  EXPECT_EQ(seen.dones[3].state, ftpReady);
  EXPECT_EQ(seen.sessionClosed, std::vector<uint16_t>{0});
  EXPECT_FALSE(client.GetConnected());
  // One greeting line plus three times 10000 makes 30001. The third reply has 10001 lines, and its
  // last one is dropped without a response event.
  EXPECT_EQ(seen.responses.size(), 1 + 3 * kMaxReplyLines) << "the line past the bound is not taken";
}

TEST(CommandRequestTest, AborStatQuitWithoutConnectionCompleteAtOnce) {
  TestClient client;
  ClientRecorder seen(client);
  // With no connection there is nothing to close, so QUIT has already reached its goal and
  // succeeds. ABOR has nobody to send to and fails with 500.
  client.QuitAsync();
  ASSERT_TRUE(seen.WaitDone(1));
  EXPECT_EQ(seen.LastDone().error, 0);
  EXPECT_EQ(seen.LastDone().type, ftpQuitAsync);
  client.AbortXferAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  EXPECT_EQ(seen.LastDone().error, 500);
  EXPECT_EQ(seen.LastDone().type, ftpAbortXferAsync);
  EXPECT_EQ(seen.LastDone().errorMessage, "500 Control connection not open, ABOR not sent");
  // Both command lines are displayed even though neither was sent, so a display is no proof that
  // the server got the command.
  EXPECT_EQ(seen.displays, (std::vector<std::string>{"> QUIT", "> ABOR"}));
  EXPECT_EQ(client.GetState(), ftpReady);
}

TEST(CommandRequestTest, RequestsNeedAReadyConnectedClient) {
  TestClient client;
  EXPECT_EQ(RefusalOf([&] { client.SystAsync(); }), "FTP component not connected");
  // The client is not connected here either, yet the missing value is what gets reported: the
  // field is checked before the connection.
  for (auto [request, text] : {std::pair{&C::UserAsync, "UserName emtpy"}, std::pair{&C::PassAsync, "Password emtpy"},
                               std::pair{&C::CwdAsync, "HostDirName emtpy"}}) {
    EXPECT_EQ(RefusalOf([&] { (client.*request)(); }), text);
  }
  // With OnError assigned the text goes there instead.
  std::vector<std::string> errors;
  // With a handler in place PassAsync returns normally instead of throwing, so a caller learns of
  // the refusal only through the handler.
  client.OnError = [&](TObject*, std::string& msg) { errors.push_back(msg); };
  client.PassAsync();
  EXPECT_EQ(errors, std::vector<std::string>{"Password emtpy"});
  EXPECT_EQ(client.GetState(), ftpReady);
}

TEST(CommandRequestTest, LinesThatWouldInjectCommandsAreNeverSent) {
  ScriptedFtpServer server;
  server.Send("220 hi\r\n").Expect("SYST", "215 UNIX\r\n");
  TestClient client;
  ClientRecorder seen(client);
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  // Each row sets its text just before its own request. The NUL row gives the length 9 explicitly,
  // because a string built from the plain literal would end after "pw".
  struct Case {
    void (TCustomFtpCli::*request)();
    std::function<void()> set;
    const char* names;
  } cases[] = {
      {&C::SizeAsync, [&] { client.HostFileName = "a\r\nDELE b"; }, "(CR)"},
      {&C::CwdAsync, [&] { client.HostDirName = "/x\nDELE b"; }, "(LF)"},
      {&C::PassAsync, [&] { client.PassWord = std::string("pw\0DELE b", 9); }, "NUL"},
      {&C::QuoteAsync, [&] { client.SetLocalFileName("NOOP\r\nDELE b"); }, "(CR)"},
      {&C::RenToAsync, [&] { client.SetLocalFileName("new\nname"); }, "(LF)"},
  };
  for (const Case& c : cases) {
    c.set();
    const std::string refusal = RefusalOf([&] { (client.*c.request)(); });
    // The refusal names the offending character but does not repeat the text, which in the case of
    // PASS would expose the password.
    EXPECT_NE(refusal.find(c.names), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("DELE"), std::string::npos) << refusal;
    EXPECT_EQ(client.GetState(), ftpReady);
  }
  // A replacement made by OnCommand is checked too, and the client stays
  // usable afterwards.
  client.OnCommand = [](TObject*, std::string& cmd) { cmd += "\r\nDELE x"; };
  EXPECT_THROW(client.SystAsync(), FtpException);
  EXPECT_EQ(client.GetState(), ftpReady);
  // Left in place, the handler would spoil the next command as well.
  client.OnCommand = nullptr;
  client.SystAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  EXPECT_EQ(seen.LastDone().error, 0);
  // The one line received is the clean SYST, so none of the refused lines reached the server, not
  // even in part.
  EXPECT_EQ(server.Received(), std::vector<std::string>{"SYST"});
}

TEST(CommandRequestTest, RequestDoneReportsTheTypeCurrentAtDelivery) {
  ScriptedFtpServer server;
  server.Send("220 hi\r\n").Expect("SYST", "215 UNIX\r\n");
  TestClient client;
  ClientRecorder seen(client);
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  // The completion of this request is queued, not yet delivered, when SystAsync starts and changes
  // the current type.
  client.RestAsync();  // nothing to resume: completes inside the call
  client.SystAsync();  // started before that completion is delivered
  // Three completions arrive: for Open, REST and SYST. The second belongs to REST but already
  // carries the type of SYST, so a handler cannot rely on the type to tell which request ended
  // when requests overlap like this.
  ASSERT_TRUE(seen.WaitDone(3));
  EXPECT_EQ(seen.dones[1].type, ftpSystAsync);
  EXPECT_EQ(seen.dones[1].error, 0);
}

TEST(CommandRequestTest, PasswordIsMaskedInEveryDisplay) {
  ScriptedFtpServer server;
  server.Send("220 hi\r\n").Expect("USER alice", "331 pw?\r\n").Expect("PASS pw-secret", "530 no\r\n");
  TestClient client;
  ClientRecorder seen(client);
  ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
  // The handler changes nothing, but having one assigned makes the test cover the mask on the path
  // where a handler sees the command.
  client.OnCommand = [](TObject*, std::string&) {};
  client.UserAsync();
  ASSERT_TRUE(seen.WaitDone(2));
  client.PassAsync();
  ASSERT_TRUE(seen.WaitDone(3));
  EXPECT_EQ(seen.LastDone().error, 530);
  // The mask is eight stars for a password of nine characters, so it does not give away the
  // length.
  EXPECT_NE(seen.DisplayText().find("> PASS ********\n"), std::string::npos) << seen.DisplayText();
  EXPECT_EQ(seen.DisplayText().find("pw-secret"), std::string::npos);
  EXPECT_EQ(seen.LastDone().errorMessage.find("pw-secret"), std::string::npos);
}

}  // namespace
}  // namespace zavli::test

namespace zavli::test {
namespace {

// An exception escaping a handler of the client's own messages (here
// OnRequestDone) reaches OnBgException; unless that handler clears CanClose
// the client aborts, so nothing is left waiting.
TEST(BackgroundExceptionTest, AbortsUnlessTheHandlerKeepsTheSession) {
  // Having no handler is a case of its own, since the client must then decide alone, and it aborts
  // just as it does when CanClose is left as it was.
  enum Handler { kNone, kLeavesCanClose, kClearsCanClose };
  for (Handler handler : {kNone, kLeavesCanClose, kClearsCanClose}) {
    ScriptedFtpServer server;
    server.Send("220 hi\r\n");
    TestClient client;
    ClientRecorder seen(client);
    int offered = 0;
    if (handler != kNone) {
      client.OnBgException = [&](TObject*, Exception& e, bool& canClose) {
        ++offered;
        EXPECT_EQ(e.Message, "handler failed");
        if (handler == kClearsCanClose) canClose = false;
      };
    }
    // The recorder already occupies this event. Its handler is saved and called first, because a
    // throw before it would leave the completion uncounted and Open waiting.
    auto record = client.OnRequestDone;
    client.OnRequestDone = [&](TObject* sender, TFtpRequest type, uint16_t error) {
      record(sender, type, error);
      throw Exception("handler failed");
    };
    ASSERT_NO_FATAL_FAILURE(Open(client, seen, server));
    // Leaves time for an abort, and for any second event it might cause, before the counts are
    // checked.
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(offered, handler == kNone ? 0 : 1);
    EXPECT_EQ(client.GetConnected(), handler == kClearsCanClose) << handler;
    EXPECT_EQ(client.GetState(), ftpReady);
  }
}

// An exception from a handler that the client calls while it completes a
// command (here OnStateChange, at the hand-over to the next step or at the
// end of a request) leaves the socket event. The abort that follows must
// still end the request with exactly one request-done event.
struct CompletionThrowCase {
  const char* name;
  void (TCustomFtpCli::*request)();
  // The handler throws the first time the client is seen in this state.
  TFtpState throwAt;
  TFtpRequest type;
  uint16_t error;
};

void PrintTo(const CompletionThrowCase& c, std::ostream* os) { *os << c.name; }

class CompletionThrowTest : public ::testing::TestWithParam<CompletionThrowCase> {};

TEST_P(CompletionThrowTest, TheRequestStillEndsOnce) {
  const CompletionThrowCase& c = GetParam();
  ScriptedFtpServer server;
  // The server stays connected well after its greeting, so the disconnection checked at the end
  // comes from the client's abort.
  server.Send("220 hi\r\n").Delay(500);
  server.Start();
  TestClient client;
  ClientRecorder seen(client);
  PointAt(client, server.PortText());
  bool thrown = false;
  client.OnStateChange = [&](TObject*) {
    // The abort changes the state again. Without the flag the handler could throw a second time in
    // the middle of that cleanup.
    if (thrown || client.GetState() != c.throwAt) return;
    thrown = true;
    throw Exception("state handler failed");
  };
  (client.*c.request)();
  ASSERT_TRUE(seen.WaitDone(1, 3000)) << c.name;
  PumpUntil([] { return false; }, 50);
  EXPECT_TRUE(thrown);
  ASSERT_EQ(seen.dones.size(), 1u);
  EXPECT_EQ(seen.LastDone().type, c.type);
  EXPECT_EQ(seen.LastDone().error, c.error);
  EXPECT_EQ(client.GetState(), ftpReady);
  EXPECT_FALSE(client.GetConnected());
}

// The expected error depends on how far the request had come. Between two steps, ConnectAsync is
// unfinished and the abort ends it with 426. At ftpReady, the Open has already succeeded, so its
// result stays 0 even though the abort then drops the connection.
INSTANTIATE_TEST_SUITE_P(
    BackgroundException, CompletionThrowTest,
    ::testing::Values(
        CompletionThrowCase{"BetweenTwoSteps", &TCustomFtpCli::ConnectAsync, ftpInternalReady, ftpConnectAsync, 426},
        CompletionThrowCase{"AtTheEndOfARequest", &TCustomFtpCli::OpenAsync, ftpReady, ftpOpenAsync, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavli::test
