// A run with none of the retry settings speaks, shows and reports exactly as
// the tool always has: the whole standard output of each scripted run (the
// dialogue, the session lines, the statistics line and the report), standard
// error, the exit status and the result file, byte for byte. The transcripts
// below were taken from the tool before its run became a list of steps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/scripted_session.h"
#include "tests/fixtures/server_process.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/scripted_peer.h"

namespace zavli {
namespace {

using testing::ChildResult;
using testing::ReadFile;
using testing::ScriptedPeer;
using testing::WriteFile;

// Serves both directions: it is written to local.bin as the upload's source, and the scripted
// server sends it as the download's content. Its length is spelled out in the cases as "(5000
// bytes)" and "5000 bytes received/sent", so a change of size means changing those texts too.
const std::string kBytes(5000, 'p');

// What varies from run to run: the ports of the data connections and the
// times of the statistics line.
std::string Normalized(std::string out) {
  // Matches an address in brackets, as in the 227 reply: "(127,0,0,1,156,64)" becomes
  // "(127,0,0,1,P1,P2)". The PORT command has no brackets and needs the next pattern.
  out = std::regex_replace(out, std::regex(R"(\(127,0,0,1,\d+,\d+\))"), "(127,0,0,1,P1,P2)");
  out = std::regex_replace(out, std::regex(R"(PORT 127,0,0,1,\d+,\d+)"), "PORT 127,0,0,1,P1,P2");
  // The colon form of host and port, as it stands in the failure line on standard error.
  out = std::regex_replace(out, std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1:PORT");
  // The rate is an optional group and is dropped along with the time, so " in 2 seconds (2500
  // Bytes/sec)" and " in 0 seconds" both become " in S seconds".
  out = std::regex_replace(out, std::regex(R"( in \d+ seconds( \(\d+ Bytes/sec\))?)"), " in S seconds");
  return out;
}

// One run of the tool: the first fields choose its parameters and whether a server answers, the
// script plays the server's side, and the last four are what the run must leave behind. The cases
// fill it by position, so a field added in the middle shifts every initializer.
struct TranscriptCase {
  const char* what;
  const char* op;
  const char* dir;      // parameter 5
  const char* passive;  // parameter 13
  bool server;          // false: nobody listens on the port
  // Null in the case without a server, where no peer is made to call it.
  std::function<void(ScriptedPeer&)> script;
  // Compared after Normalized, as is err; hence the P1, P2, S and PORT in the texts.
  const char* out;
  const char* err;
  // In the cases below 0 goes with an empty err and the result "0", and 1 with a failure line and
  // an error number.
  int status;
  // The number of the "Error =" line, which can differ from StatusCode: with nobody listening
  // StatusCode is 500 and the result "10061".
  const char* result;
};

// A log-in accepted in full, for scripts that leave the usual course after the 230 but before a
// data connection exists. Scripts that differ during the log-in write out their own greeting.
void Greet(ScriptedPeer& s) {
  s.Send("220 scripted\r\n");
  s.Expect("USER user");
  s.Send("331 password\r\n");
  s.Expect("PASS secret");
  s.Send("230 in\r\n");
}

// The number after "Request", repeated on the last line of the output, depends on the operation
// and on how far it got: 6 for a get, 18 for a put that reached STOR, 36 for a put that ended
// before it. The password is shown as asterisks, while the scripts check the real one.
const TranscriptCase kCases[] = {
    {"a good download", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       // UpToTransfer runs first, being an argument: it plays the session as far as the transfer
       // command and yields the data connection. Only then does DeliverAndQuit send the 150, the
       // bytes and the 226, and answer QUIT.
       s.DeliverAndQuit(testing::UpToTransfer(s, "/pub", "RETR remote.bin"), "150 Opening (5000 bytes).", kBytes);
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> RETR remote.bin\n"
     "< 150 Opening (5000 bytes).\n"
     "< 226 Transfer complete.\n"
     "! 5000 bytes received/sent in S seconds\n"
     "> QUIT\n"
     "< 221 Goodbye.\n"
     "Session Closed, error = 0\n"
     "Request 6 Done.\n"
     "StatusCode = 226\n"
     "LastResponse was : \"226 Transfer complete.\"\n"
     "No error\n"
     "6\n",
     "", 0, "0"},
    {"a good upload", "put", "/pub", "1", true,
     [](ScriptedPeer& s) {
       const int data = testing::UpToTransfer(s, "/pub", "STOR remote.bin");
       s.Send("150 go ahead\r\n");
       // The end of an upload is marked by the tool closing the data connection, so the script
       // reads until then. A 226 sent earlier would report the file as stored while bytes were
       // still on their way.
       s.ReadDataToEnd(data);
       s.CloseData(data);
       s.Send("226 stored\r\n");
       s.Expect("QUIT");
       s.Send("221 bye\r\n");
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> STOR remote.bin\n"
     "< 150 go ahead\n"
     "< 226 stored\n"
     "! 5000 bytes received/sent in S seconds\n"
     "> QUIT\n"
     "< 221 bye\n"
     "Session Closed, error = 0\n"
     "Request 18 Done.\n"
     "StatusCode = 226\n"
     "LastResponse was : \"226 stored\"\n"
     "No error\n"
     "18\n",
     "", 0, "0"},
    {"a good download, active", "get", "/pub", "0", true,
     [](ScriptedPeer& s) {
       // UpToTransfer goes through PASV, so the active case plays its commands one by one after
       // the log-in.
       Greet(s);
       s.Expect("CWD /pub");
       s.Send("250 ok\r\n");
       s.Expect("TYPE I");
       s.Send("200 type\r\n");
       // Only the beginning of the command is given, since the numbers change from run to run. The
       // returned text carries the address that ConnectData needs below.
       const std::string port = s.Expect("PORT ");
       s.Send("200 port\r\n");
       s.Expect("RETR remote.bin");
       // The roles are the reverse of passive mode: the tool listens and the server connects, here
       // once RETR has been read.
       const int data = s.ConnectData(port);
       s.DeliverAndQuit(data, "150 Opening (5000 bytes).", kBytes);
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PORT 127,0,0,1,P1,P2\n"
     "< 200 port\n"
     "> RETR remote.bin\n"
     "< 150 Opening (5000 bytes).\n"
     "< 226 Transfer complete.\n"
     "! 5000 bytes received/sent in S seconds\n"
     "> QUIT\n"
     "< 221 Goodbye.\n"
     "Session Closed, error = 0\n"
     "Request 6 Done.\n"
     "StatusCode = 226\n"
     "LastResponse was : \"226 Transfer complete.\"\n"
     "No error\n"
     "6\n",
     "", 0, "0"},
    {"a refused log-in", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       // Greet would accept the password, so the exchange is written out up to the refusal.
       s.Send("220 scripted\r\n");
       s.Expect("USER user");
       s.Send("331 password\r\n");
       s.Expect("PASS secret");
       s.Send("530 Login incorrect.\r\n");
       // After the refusal the tool hangs up without QUIT, and the transcript has no "Session
       // Closed" line either.
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 530 Login incorrect.\n"
     "Request 6 Done.\n"
     "StatusCode = 530\n"
     "LastResponse was : \"530 Login incorrect.\"\n"
     "Error = 530 (530 Login incorrect.)\n"
     "6\n",
     "zavli_ftp: get 127.0.0.1:PORT/pub/remote.bin failed: 530 Login incorrect.\n", 1, "530"},
    {"no password asked", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       s.Send("220 scripted\r\n");
       s.Expect("USER user");
       // A 230 in answer to USER completes the log-in, so the tool must go straight to CWD; a PASS
       // would arrive where the next Expect wants CWD.
       s.Send("230 in at once\r\n");
       s.Expect("CWD /pub");
       s.Send("250 ok\r\n");
       s.Expect("TYPE I");
       s.Send("200 type\r\n");
       s.Expect("PASV");
       // ListenForData is called before the reply goes out, so the port is there when the tool
       // learns of it. The text it returns brings its own brackets.
       s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
       // Has to come after the 227, because the tool knows the port only from that reply.
       const int data = s.AcceptData();
       s.Expect("RETR remote.bin");
       s.DeliverAndQuit(data, "150 Opening (5000 bytes).", kBytes);
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 230 in at once\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> RETR remote.bin\n"
     "< 150 Opening (5000 bytes).\n"
     "< 226 Transfer complete.\n"
     "! 5000 bytes received/sent in S seconds\n"
     "> QUIT\n"
     "< 221 Goodbye.\n"
     "Session Closed, error = 0\n"
     "Request 6 Done.\n"
     "StatusCode = 226\n"
     "LastResponse was : \"226 Transfer complete.\"\n"
     "No error\n"
     "6\n",
     "", 0, "0"},
    {"a missing remote file", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       // The refusal comes when the data connection is already open, and without a 150 before it.
       const int data = testing::UpToTransfer(s, "/pub", "RETR remote.bin");
       s.Send("550 remote.bin: No such file or directory.\r\n");
       // No bytes are due on this connection; reading to the end waits for the tool to close its
       // side before the script closes its own.
       s.ReadDataToEnd(data);
       s.CloseData(data);
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> RETR remote.bin\n"
     "< 550 remote.bin: No such file or directory.\n"
     "Request 6 Done.\n"
     "StatusCode = 550\n"
     "LastResponse was : \"550 remote.bin: No such file or directory.\"\n"
     "Error = 550 (550 remote.bin: No such file or directory.)\n"
     "6\n",
     "zavli_ftp: get 127.0.0.1:PORT/pub/remote.bin failed: 550 remote.bin: No such file or directory.\n", 1, "550"},
    {"a refused type", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       Greet(s);
       s.Expect("CWD /pub");
       s.Send("250 ok\r\n");
       s.Expect("TYPE I");
       // The refusal ends the run before PASV, so there is no data connection and no statistics
       // line, and 504 becomes the status, the error and the result.
       s.Send("504 no such type\r\n");
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 504 no such type\n"
     "Request 6 Done.\n"
     "StatusCode = 504\n"
     "LastResponse was : \"504 no such type\"\n"
     "Error = 504 (504 no such type)\n"
     "6\n",
     "zavli_ftp: get 127.0.0.1:PORT/pub/remote.bin failed: 504 no such type\n", 1, "504"},
    {"a refused PASV before an upload", "put", "/pub", "1", true,
     [](ScriptedPeer& s) {
       Greet(s);
       s.Expect("CWD /pub");
       s.Send("250 ok\r\n");
       s.Expect("TYPE I");
       s.Send("200 type\r\n");
       s.Expect("PASV");
       // No PORT follows the refusal: the run does not fall back to active mode. As STOR is never
       // sent, the request number is 36 and not the 18 of the next case.
       s.Send("500 no passive here\r\n");
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 500 no passive here\n"
     "Request 36 Done.\n"
     "StatusCode = 500\n"
     "LastResponse was : \"500 no passive here\"\n"
     "Error = 500 (500 no passive here)\n"
     "36\n",
     "zavli_ftp: put 127.0.0.1:PORT/pub/remote.bin failed: 500 no passive here\n", 1, "500"},
    {"a refused STOR", "put", "/pub", "1", true,
     [](ScriptedPeer& s) {
       const int data = testing::UpToTransfer(s, "/pub", "STOR remote.bin");
       // Refused or not, STOR was sent, so the request number is 18. The statistics line is
       // missing because no transfer took place.
       s.Send("553 not allowed\r\n");
       s.ReadDataToEnd(data);
       s.CloseData(data);
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> STOR remote.bin\n"
     "< 553 not allowed\n"
     "Request 18 Done.\n"
     "StatusCode = 553\n"
     "LastResponse was : \"553 not allowed\"\n"
     "Error = 553 (553 not allowed)\n"
     "18\n",
     "zavli_ftp: put 127.0.0.1:PORT/pub/remote.bin failed: 553 not allowed\n", 1, "553"},
    {"QUIT refused after a good download", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       // DeliverAndQuit would answer QUIT with a 221, so the delivery is written out here to give
       // another answer.
       const int data = testing::UpToTransfer(s, "/pub", "RETR remote.bin");
       s.Send("150 Opening (5000 bytes).\r\n");
       s.SendData(data, kBytes);
       s.CloseData(data);
       s.Send("226 Transfer complete.\r\n");
       s.Expect("QUIT");
       // This reply counts as the error but not as the status: StatusCode and LastResponse keep
       // the transfer's 226, while the "Error =" line, the result file and the failure line give
       // 500 and the exit status is 1.
       s.Send("500 what?\r\n");
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> RETR remote.bin\n"
     "< 150 Opening (5000 bytes).\n"
     "< 226 Transfer complete.\n"
     "! 5000 bytes received/sent in S seconds\n"
     "> QUIT\n"
     "< 500 what?\n"
     "Session Closed, error = 0\n"
     "Request 6 Done.\n"
     "StatusCode = 226\n"
     "LastResponse was : \"226 Transfer complete.\"\n"
     "Error = 500 (500 what?)\n"
     "6\n",
     "zavli_ftp: get 127.0.0.1:PORT/pub/remote.bin failed: 500 what?\n", 1, "500"},
    {"the server closes at QUIT", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       const int data = testing::UpToTransfer(s, "/pub", "RETR remote.bin");
       s.Send("150 Opening (5000 bytes).\r\n");
       s.SendData(data, kBytes);
       s.CloseData(data);
       s.Send("226 Transfer complete.\r\n");
       s.Expect("QUIT");
       // Hanging up instead of answering QUIT is no error, unlike the 500 of the case before: the
       // run still ends with "No error", exit status 0 and result 0.
       s.CloseControl();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> RETR remote.bin\n"
     "< 150 Opening (5000 bytes).\n"
     "< 226 Transfer complete.\n"
     "! 5000 bytes received/sent in S seconds\n"
     "> QUIT\n"
     "Session Closed, error = 0\n"
     "Request 6 Done.\n"
     "StatusCode = 226\n"
     "LastResponse was : \"226 Transfer complete.\"\n"
     "No error\n"
     "6\n",
     "", 0, "0"},
    {"a data connection reset, then 426", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       const int data = testing::UpToTransfer(s, "/pub", "RETR remote.bin");
       s.Send("150 Opening (50000 bytes).\r\n");
       // Only 2000 of the 50000 announced bytes, so the reset strikes in the middle of the
       // transfer.
       s.SendData(data, std::string(2000, 'x'));
       // A reset can discard bytes that were not yet read, so the 150 and the data get time to
       // reach the tool first.
       s.Pause(100);
       s.ResetData(data);
       // Keeps the 426 behind the reset. The transcript has "Receive error 10054", the Winsock
       // number for a connection reset, before the "< 426" line, and without the pause the two
       // could change places.
       s.Pause(100);
       // The server's reply decides the outcome: the error and the result are 426, not 10054.
       s.Send("426 Connection closed; transfer aborted.\r\n");
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> RETR remote.bin\n"
     "< 150 Opening (50000 bytes).\n"
     "! Data: Receive error 10054\n"
     "< 426 Connection closed; transfer aborted.\n"
     "! RETR Failed\n"
     "Request 6 Done.\n"
     "StatusCode = 426\n"
     "LastResponse was : \"426 Connection closed; transfer aborted.\"\n"
     "Error = 426 (426 Connection closed; transfer aborted.)\n"
     "6\n",
     "zavli_ftp: get 127.0.0.1:PORT/pub/remote.bin failed: 426 Connection closed; transfer aborted.\n", 1, "426"},
    {"fewer bytes than announced", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       const int data = testing::UpToTransfer(s, "/pub", "RETR remote.bin");
       // The tool checks the bytes it received against the number in this reply: 9000 announced,
       // 5000 delivered.
       s.Send("150 Opening (9000 bytes).\r\n");
       s.SendData(data, kBytes);
       s.CloseData(data);
       // Even a 226 does not make this run good. The dialogue shows it and the statistics line is
       // printed, but the tool's own "426 Size mismatch" takes its place as status and last
       // response, and no QUIT is sent.
       s.Send("226 Transfer complete.\r\n");
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> RETR remote.bin\n"
     "< 150 Opening (9000 bytes).\n"
     "< 226 Transfer complete.\n"
     "! 5000 bytes received/sent in S seconds\n"
     "Request 6 Done.\n"
     "StatusCode = 426\n"
     "LastResponse was : \"426 Size mismatch: 5000 bytes received, 9000 bytes announced\"\n"
     "Error = 426 (426 Size mismatch: 5000 bytes received, 9000 bytes announced)\n"
     "6\n",
     "zavli_ftp: get 127.0.0.1:PORT/pub/remote.bin failed: 426 Size mismatch: 5000 bytes received, 9000 bytes "
     "announced\n",
     1, "426"},
    {"the control connection closed after 150", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       const int data = testing::UpToTransfer(s, "/pub", "RETR remote.bin");
       s.Send("150 Opening (5000 bytes).\r\n");
       // Gives the tool time to show the 150 before the control connection goes.
       s.Pause(100);
       // The data connection is still open and has carried nothing, so the run must end on the
       // loss of the control connection alone.
       s.CloseControl();
       // Returns once the tool has closed its side. The "500 Control connection closed." in the
       // report is the tool's own text, as the script sends no such reply.
       s.ReadDataToEnd(data);
       s.CloseData(data);
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 220 scripted\n"
     "Session Connected, error = 0\n"
     "> USER user\n"
     "< 331 password\n"
     "> PASS ********\n"
     "< 230 in\n"
     "> CWD /pub\n"
     "< 250 ok\n"
     "> TYPE I\n"
     "< 200 type\n"
     "> PASV\n"
     "< 227 Entering Passive Mode (127,0,0,1,P1,P2)\n"
     "> RETR remote.bin\n"
     "< 150 Opening (5000 bytes).\n"
     "Session Closed, error = 0\n"
     "Request 6 Done.\n"
     "StatusCode = 500\n"
     "LastResponse was : \"500 Control connection closed.\"\n"
     "Error = 500 (500 Control connection closed.)\n"
     "6\n",
     "zavli_ftp: get 127.0.0.1:PORT/pub/remote.bin failed: 500 Control connection closed.\n", 1, "500"},
    {"a busy server", "get", "/pub", "1", true,
     [](ScriptedPeer& s) {
       // Takes the place of the 220 greeting, so "Session Connected" is not shown and no USER is
       // sent, yet "Session Closed" does appear.
       s.Send("421 Too many users, try later.\r\n");
       s.ExpectClosed();
     },
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "< 421 Too many users, try later.\n"
     "Session Closed, error = 0\n"
     "Request 6 Done.\n"
     "StatusCode = 421\n"
     "LastResponse was : \"421 Too many users, try later.\"\n"
     "Error = 421 (421 Too many users, try later.)\n"
     "6\n",
     "zavli_ftp: get 127.0.0.1:PORT/pub/remote.bin failed: 421 Too many users, try later.\n", 1, "421"},
    {"nobody listening", "put", "/pub", "1", false, nullptr,
     "ZAVLI_FTP version 1.4b  12-09-2002\n"
     "Request 36 Done.\n"
     "StatusCode = 500\n"
     "LastResponse was : \"500 Connection refused (Winsock error #10061)\"\n"
     "Error = 10061 (500 Connection refused (Winsock error #10061))\n"
     "36\n",
     "zavli_ftp: put 127.0.0.1:PORT/pub/remote.bin failed: 10061 Connection refused (Winsock error #10061)\n", 1,
     "10061"},
};

// BinaryCopy supplies what the runs need: the working directory, RunTool and the path of the
// result file. One fixture object serves the whole table, so the cases share that directory.
class PlainRunTranscript : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  PlainRunTranscript() : BinaryCopy(ZAVLI_FTP_BINARY) {}
};

// The checks are EXPECTs, so a case that fails is reported under the name given to SCOPED_TRACE
// and the remaining cases still run.
TEST_F(PlainRunTranscript, EveryLineAndTheResultAreAsBefore) {
  for (const TranscriptCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // The cases share local.bin and a download may have changed it; writing it anew gives each
    // upload its 5000 bytes whatever ran before.
    WriteFile(Work() + "/local.bin", kBytes);
    // Declared outside the branch because the peer has to live through the run and is asked for
    // its outcome afterwards.
    std::unique_ptr<ScriptedPeer> peer;
    std::string host;
    if (c.server) {
      // The peer must exist before the tool starts, since its port goes into parameter 2.
      peer = std::make_unique<ScriptedPeer>(c.script);
      host = "127.0.0.1:" + std::to_string(peer->Port());
    } else {
      // Connections to this port are refused, which the last case expects to see as error 10061.
      host = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
    }
    // Parameters count from 1 with "plain" as the first, so c.dir is the fifth, c.op the eighth
    // and c.passive the thirteenth. Apart from these and the port, the cases run with the same
    // parameters.
    const ChildResult result = RunTool(
        {"plain", host, "user", "secret", c.dir, "remote.bin", "local.bin", c.op, "1", "0", "0", "1", c.passive, "1"});
    if (peer) {
      // An empty string means that the dialogue went as scripted. When it did not, the tool's
      // output is printed with the peer's complaint, which often explains the differences reported
      // below.
      EXPECT_EQ(peer->Finish(), "") << result.out;
    }
    EXPECT_EQ(Normalized(result.out), c.out);
    EXPECT_EQ(Normalized(result.err), c.err);
    EXPECT_EQ(result.status, c.status);
    // Compared without Normalized, since the number holds nothing that varies; the expected text
    // has no line end.
    EXPECT_EQ(ReadFile(ResultFile()), c.result);
  }
}

}  // namespace
}  // namespace zavli
