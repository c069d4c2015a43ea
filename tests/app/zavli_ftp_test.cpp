/*
 * Runs the zavli_ftp program as a child process and compares its output, error output, exit status
 * and files with the exact text expected. The constants and small functions at the top build those
 * texts, and the tables of cases combine them with argument lists. Refused command lines must end
 * with status 2 before a transfer starts; accepted ones are aimed at a loopback port that refuses,
 * so they end with error 10061 and need no server. The runs of one test share a temporary
 * directory, with errors.txt at its top and zavli_ftp.log in its work folder, so the table tests
 * delete the file they check before each run.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "tests/fixtures/server_process.h"
#include "tests/support/binary_copy.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zavli {
namespace {

using testing::ChildResult;
using testing::ReadFile;

// Compared byte for byte, so the blanks before some line ends and the lines of a single blank are
// part of it. Adjacent literals join without a break: the sentence about the form is one output
// line although it spans two literals here.
const char* const kUsage =
    "ZAVLI_FTP version 1.4b\n"
    "Command Line Error !\n"
    "Wrong number of parameters passed to the program, please check command line options and see readme.txt file. \n"
    " \n"
    "Here's the syntax: \n"
    "zavli_ftp 1 2 3 4 5 6 7 8 9 10(optional) 11(opt) 12(opt) 13(opt) 14(opt)\n"
    "1 = program's caption \n"
    "2 = hostname \n"
    "3 = username \n"
    "4 = password \n"
    "5 = host directory \n"
    "6 = host filename \n"
    "7 = local filename \n"
    "8 = Operation. Use \"get\" or \"put\" (lowercase)\n"
    "9 = transfer mode. Use 0 for ASCII or 1 for Binary\n"
    "10 = Optional. Logging to zavli_ftp.log file. Use 1 for Logging, 0 for no Logging\n"
    "11 = Optional. To run ZAVLI_FTP in the Background use 1 Default is 0\n"
    "12 = Optional. To close when done use 1. Default is 0\n"
    "13 = Optional. To use non passive mode, use 0. Default is 1 for passive mode\n"
    "14 = Optional. To NOT write errors.txt file use 0. Default is 1\n"
    " \n"
    "Here is an Example of the parameters you would pass to zavli_ftp if you were getting a 1040 form, binary "
    "download, with logging on.\n"
    "\"going to get the tax form\" ftp.irs.gov anonymous taxpayer@example.com /pub/irs-pdf f1040.pdf "
    "C:\\windows\\desktop\\1040.pdf get 1 1 0 0\n"
    " \n";
// Also the first line of standard output for an unknown operation, a bad number and an accepted
// run. The usage text does not use it: its own first line is shorter.
const char* const kVersion = "ZAVLI_FTP version 1.4b  12-09-2002\n";
// --help: a summary of its own; the usage text above stays for a wrong count.
const char* const kHelpHead =
    "Usage: zavli_ftp CAPTION HOST USER PASSWORD HOSTDIR HOSTFILE LOCALFILE get|put MODE\n"
    "                 [LOG [BACKGROUND [CLOSE [PASSIVE [RESULT]]]]]\n"
    "       zavli_ftp --version\n"
    "       zavli_ftp --help\n"
    "Transfers one file by FTP: get downloads HOSTFILE from HOSTDIR on HOST into\n"
    "LOCALFILE, put uploads LOCALFILE there as HOSTFILE.\n"
    "\n"
    "Parameters, 9 to 14 in this order (quote one that holds blanks):\n"
    "   1 CAPTION     the window's caption\n"
    "   2 HOST        the server: a name or an address, on port 21; host:port for\n"
    "                 another port; [IPv6 address] or [IPv6 address]:port\n"
    "   3 USER        the user name\n"
    "   4 PASSWORD    the password; \" \" (one blank) is the empty one; - takes it\n"
    "                 from ZAVLI_FTP_PASSWORD, or when that is unset from ~/.netrc\n"
    "   5 HOSTDIR     the folder on the server\n"
    "   6 HOSTFILE    the file on the server\n"
    "   7 LOCALFILE   the file here\n"
    "   8 get|put     get downloads, put uploads (lower case)\n"
    "   9 MODE        0 ASCII, any other number binary\n"
    "  10 LOG         not 0: append the dialogue to zavli_ftp.log here (default 0)\n"
    "  11 BACKGROUND  1: never show the window (default 0)\n"
    "  12 CLOSE       1: close the window when the transfer is over (default 0)\n"
    "  13 PASSIVE     0: active data connections (PORT, EPRT); default 1, passive\n"
    "  14 RESULT      0: write no result file (errors.txt); default 1\n"
    "Parameters 9 to 14 are whole numbers: decimal, or hexadecimal after $ or 0x.\n"
    "\n"
    "Exit status: 0 the transfer succeeded; 1 it failed (the result file holds the\n"
    "code, and one line on standard error says why); 2 the command line or a\n"
    "setting was refused.\n"
    "\n";
// The conversion to std::string is needed because two character pointers cannot be added. The
// literals after the plus are joined by the compiler first, so this is a single concatenation.
const std::string kHelp = std::string(kHelpHead) +
                          "Settings from the environment (see zavli_ftp(1)):\n"
                          "  ZAVLI_FTP_ACTIVE_PEER    any: take an active data connection from any address (weaker); "
                          "default server\n"
                          "  ZAVLI_FTP_ATOMIC_UPLOAD  1: upload under a hidden name, renamed into place once whole "
                          "(RNFR, RNTO)\n"
                          "  ZAVLI_FTP_CA_FILE        a PEM file of CA certificates to trust instead of the system's "
                          "store\n"
                          "  ZAVLI_FTP_CLIENT_CERT    FTPS: a PEM file of the client certificate to present when the "
                          "server asks\n"
                          "  ZAVLI_FTP_CLIENT_KEY     FTPS: a PEM file of its unencrypted key, mode 0600 (unset: in "
                          "the certificate's file)\n"
                          "  ZAVLI_FTP_CREATE_DIRS    1: an upload makes its remote folder level by level (MKD) where "
                          "CWD cannot enter it\n"
                          "  ZAVLI_FTP_DELETE_AFTER   1: once the file is safe, DELE the remote file (get) or remove "
                          "the local one (put)\n"
                          "  ZAVLI_FTP_KEEP_TIME      1: the file that arrives takes the time of the one sent (MDTM; "
                          "MFMT where offered)\n"
                          "  ZAVLI_FTP_MAX_RATE       the most bytes a second a transfer moves; k, M, G: KiB, MiB, GiB "
                          "(default: no limit)\n"
                          "  ZAVLI_FTP_MAX_TIME       seconds the whole run may take, retries included (default 0: no "
                          "limit)\n"
                          "  ZAVLI_FTP_ONLY_CHANGED   1: no transfer when the other side has the file's size and time "
                          "(SIZE, MDTM)\n"
                          "  ZAVLI_FTP_PASSWORD       the password when parameter 4 is \"-\"; unset: from ~/.netrc\n"
                          "  ZAVLI_FTP_PINNED_KEY     FTPS: the server's public key, sha256//BASE64 (';' between "
                          "several)\n"
                          "  ZAVLI_FTP_PROXY          socks5://, socks5h://, socks4a://, socks4:// "
                          "[user[:password]@]host[:port], or ftp://host[:port]\n"
                          "  ZAVLI_FTP_QUIET          1: nothing on standard output, no progress line\n"
                          "  ZAVLI_FTP_REPORT_FILE    a file for the run's report, one JSON object (written at the "
                          "start and at the end)\n"
                          "  ZAVLI_FTP_RESULT_FILE    the file for the result instead of errors.txt (beside the "
                          "program, else in ~/.local/state/zavli_ftp)\n"
                          "  ZAVLI_FTP_RETRY          further attempts after a failure that may pass, such as a lost "
                          "connection (default 0)\n"
                          "  ZAVLI_FTP_RETRY_DELAY    seconds before the first retry, doubled after each, at most 60 "
                          "(default 1)\n"
                          "  ZAVLI_FTP_TIMEOUT        seconds of silence before a request gives up (default 60; 0 "
                          "waits for ever)\n"
                          "  ZAVLI_FTP_TLS            explicit (AUTH TLS) or implicit (port 990) FTPS, certificates "
                          "verified; unset or off: plain FTP\n"
                          "  ZAVLI_FTP_VERIFY         size, digest or auto: check the copy after the transfer (SIZE, "
                          "HASH ...); default off\n"
                          "\n"
                          "See zavli_ftp(1) for the results, the files and every setting.\n";
// The standard output half of the answer to an unknown operation; UnknownOperation gives the
// standard error half. Both take op as it is displayed, so for an operation holding an escape byte
// the caller passes the text "\\x1b" and not the byte.
const std::string kUnknown(const std::string& op) {
  return std::string(kVersion) + "ZAVLI_FTP Can't understand command " + op +
         "\nIf there are any spaces in the paths in the command line, put them in quotes.\n";
}
// What a refused command line says on standard error, whoever reads only that.
std::string WrongCount(int count) {
  // The count is what remains once empty arguments are dropped: seven parameters, "" and "get" are
  // reported as 8.
  return "zavli_ftp: wrong number of parameters: " + std::to_string(count) + " (9 to 14 expected, see zavli_ftp --help)\n";
}
std::string UnknownOperation(const std::string& op) {
  return "zavli_ftp: unknown operation \"" + op + "\" (get or put expected)\n";
}
// The quotes make a stray blank visible: "1 " is reported as '1 '. As with an unknown operation,
// text is the escaped form.
std::string NotANumber(const std::string& text) {
  return "ZAVLI_FTP: '" + text + "' is not a valid integer value.\n";
}
// Only the shape of the time stamp is checked, since the clock differs from run to run. In the raw
// string \r\n reaches the regex as escapes, so a log line has to end in CR LF.
const char* const kLogLine = R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d - Operation Failed\. Something wrong with parameters\.\r\n)";

// Both lists are taken by value, so a shared head such as kSeven stays unchanged. Args(kSeven,
// {"get", "1"}) gives nine parameters, the fewest that are accepted.
std::vector<std::string> Args(std::vector<std::string> head, std::vector<std::string> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}
// Parameters 1 to 7, which leaves the operation as the first element a case adds. Indexes count
// from 0, so the host is element 1 and the operation element 7.
const std::vector<std::string> kSeven = {"caption", "127.0.0.1", "anonymous", "a@b.c", "/pub", "f.pdf", "local.pdf"};

// One command line that ends without a transfer, with all it may leave behind. Both streams are
// compared whole, so an extra line on either fails the case.
struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  // 2 for a refused command line, 0 for --version and --help.
  int status;
  const char* log;  // nullptr: no log file at all; otherwise a regex of its whole content
};

// GoogleTest builds a new fixture object for each test. The protected base gives the test bodies
// RunTool, dir, program and Work() directly.
class ZavliFtpBinary : public ::testing::Test, protected testing::BinaryCopy {
 protected:
  ZavliFtpBinary() : BinaryCopy(ZAVLI_FTP_BINARY) {}
};

TEST_F(ZavliFtpBinary, CommandLinesEndAsTheyShould) {
  // Empty arguments are dropped before anything is counted or read: c h u "" p d f l GET 1 has
  // ten, nine remain, and the eighth is GET. That is why an empty password has to be given as one
  // blank. Logging follows parameter 10, so "Put" with 1 and 2 leaves a log line, while "GET" with
  // only a 1 leaves none. A number is refused for trailing characters, as in "1 ", and for a
  // prefix without digits, as in "0x". --version and --help work only as the sole parameter left.
  const Case cases[] = {
      {"no parameters", {}, kUsage, WrongCount(0), 2, nullptr},
      {"8 parameters", Args(kSeven, {"get"}), kUsage, WrongCount(8), 2, nullptr},
      {"15 parameters", Args(kSeven, {"get", "1", "1", "0", "0", "1", "1", "1"}), kUsage, WrongCount(15), 2,
       nullptr},
      {"an empty argument is no parameter", Args(kSeven, {"", "get"}), kUsage, WrongCount(8), 2, nullptr},
      {"GET is unknown", Args(kSeven, {"GET", "1"}), kUnknown("GET"), UnknownOperation("GET"), 2, nullptr},
      {"Put is unknown, logged", Args(kSeven, {"Put", "1", "2"}), kUnknown("Put"), UnknownOperation("Put"), 2,
       kLogLine},
      {"logging 0 writes nothing", Args(kSeven, {"x", "1", "0"}), kUnknown("x"), UnknownOperation("x"), 2, nullptr},
      {"unknown while hidden ends", Args(kSeven, {"send", "1", "1", "1"}), kUnknown("send"), UnknownOperation("send"),
       2, kLogLine},
      {"the empty argument shifts the rest", Args({"c", "h", "u", "", "p"}, {"d", "f", "l", "GET", "1"}),
       kUnknown("GET"), UnknownOperation("GET"), 2, nullptr},
      {"abc", Args(kSeven, {"get", "abc"}), kVersion, NotANumber("abc"), 2, nullptr},
      {"trailing blank", Args(kSeven, {"get", "1 "}), kVersion, NotANumber("1 "), 2, nullptr},
      {"decimal point", Args(kSeven, {"put", "1.0"}), kVersion, NotANumber("1.0"), 2, nullptr},
      {"bad 12 after 11 = 1", Args(kSeven, {"get", "1", "0", "1", "yes"}), kVersion, NotANumber("yes"), 2, nullptr},
      {"bad 14", Args(kSeven, {"get", "1", "0", "0", "0", "1", "0x"}), kVersion, NotANumber("0x"), 2, nullptr},
      // What the command line brings is shown escaped, as every line is.
      {"a number with control bytes", Args(kSeven, {"get", "1\x1b[2J\r"}), kVersion, NotANumber("1\\x1b[2J\\x0d"),
       2, nullptr},
      {"an operation with control bytes", Args(kSeven, {"g\x1b[2Jet", "1"}), kUnknown("g\\x1b[2Jet"),
       UnknownOperation("g\\x1b[2Jet"), 2, nullptr},
      {"--version", {"--version"}, "zavli_ftp " ZAVLI_PROJECT_VERSION "\n" + std::string(kVersion), "", 0, nullptr},
      {"--version after an empty argument", {"", "--version"}, "zavli_ftp " ZAVLI_PROJECT_VERSION "\n" +
       std::string(kVersion), "", 0, nullptr},
      {"--help", {"--help"}, kHelp, "", 0, nullptr},
      {"another single parameter", {"--Version"}, kUsage, WrongCount(1), 2, nullptr},
      {"-h is not --help", {"-h"}, kUsage, WrongCount(1), 2, nullptr},
      {"--help and more", {"--help", "x"}, kUsage, WrongCount(2), 2, nullptr},
      // Only a command line that would start a transfer looks for the password.
      {"8 parameters with the password from outside", {"c", "h", "u", "-", "d", "f", "l", "get"}, kUsage,
       WrongCount(8), 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir.File("work/zavli_ftp.log");
    // The tool appends to its log, so a line left by the case before would break both the check
    // for no log and the match of exactly one line. Removing a file that is not there is no error.
    std::filesystem::remove(log);
    const ChildResult result = RunTool(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    // The null test has to come first, as std::regex cannot be built from a null pointer.
    if (c.log == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(log));
    } else {
      // regex_match covers the whole content, so a second line or a missing line end fails too.
      EXPECT_TRUE(std::regex_match(ReadFile(log), std::regex(c.log))) << ReadFile(log);
    }
    // A refused command line has no transfer result to report, so the file may appear neither at
    // the top of the directory, where accepted runs write it, nor in the working folder.
    EXPECT_FALSE(std::filesystem::exists(dir.File("errors.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("work/errors.txt")));
  }
}

// A command line that passes every check, with the parts of the failure text that depend on it.
struct AcceptedCase {
  const char* what;
  std::vector<std::string> args;  // parameter 2 is replaced by a closed loopback port
  // The request number, printed twice on standard output: 6 in the cases with get, 36 in the one
  // with put.
  std::string request;
  std::string path;  // what the failure line names after the host
};

// Every accepted command line starts its transfer; toward a port where no
// server listens it ends with the refused connect, reported and written to
// the result file.
TEST_F(ZavliFtpBinary, AcceptedCommandLinesStartTheirTransfer) {
  // The numbers may have a blank in front, a sign, or $, 0x or 0X before hexadecimal digits; a
  // blank behind is refused in the test above. Values other than 0 and 1, such as 2 and 5, are
  // accepted as well. A password of one blank counts as a parameter, so the last case has exactly
  // nine. Its folder /d and file f make the path /d/f.
  const AcceptedCase cases[] = {
      {"9 parameters, get", Args(kSeven, {"get", "1"}), "6", "/pub/f.pdf"},
      {"the library's number forms", Args(kSeven, {"put", " 1", "$1", "0x1", "$1", "0X1", "0x1"}), "36",
       "/pub/f.pdf"},
      {"signed and hex", Args(kSeven, {"get", "-1", "0", "2", "2", "2", "5"}), "6", "/pub/f.pdf"},
      {"blanks in the caption, blank password",
       Args({"going to get the tax form", "h", "u", " ", "d"}, {"f", "l", "get", "0"}), "6", "/d/f"},
  };
  // Uses the host:port form of parameter 2. The port is chosen at run time, so the expected error
  // line has to be built from this same string.
  const std::string closed = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the 10061 of an earlier case would satisfy the check even if this run wrote
    // nothing.
    std::filesystem::remove(dir.File("errors.txt"));
    // A copy, because the table is const and the host has to be replaced.
    std::vector<std::string> args = c.args;
    args[1] = closed;
    const ChildResult result = RunTool(args);
    // For request 6 the text after the version line runs from "Request 6 Done." to a last line
    // holding just "6". The refused connect shows up twice over: as status 500 in the form of a
    // server reply, and as error 10061.
    EXPECT_EQ(result.out, std::string(kVersion) + "Request " + c.request +
                              " Done.\nStatusCode = 500\n"
                              "LastResponse was : \"500 Connection refused (Winsock error #10061)\"\n"
                              "Error = 10061 (500 Connection refused (Winsock error #10061))\n" +
                              c.request + "\n");
    EXPECT_EQ(result.err, "zavli_ftp: " + args[7] + " " + closed + c.path +
                              " failed: 10061 Connection refused (Winsock error #10061)\n");
    // 1 tells a transfer that was started and failed from a command line that was refused, which
    // gives 2.
    EXPECT_EQ(result.status, 1);
    // The bare code, without a line end.
    EXPECT_EQ(ReadFile(dir.File("errors.txt")), "10061");
    // Expected of the second case too, although its parameter 10 is $1, which turns logging on.
    EXPECT_FALSE(std::filesystem::exists(dir.File("work/zavli_ftp.log")));
  }
}

TEST_F(ZavliFtpBinary, LogLinesAreAppendedRunAfterRun) {
  // GET is refused as an operation and parameter 10 is 1, so each run logs one line. Nothing is
  // deleted in between, which is the point here.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunTool(Args(kSeven, {"GET", "0", "1"})).status, 2);
  }
  const std::string log = ReadFile(dir.File("work/zavli_ftp.log"));
  // The pattern twice in a row matches exactly two lines; a log overwritten by the second run
  // would hold one and fail.
  EXPECT_TRUE(std::regex_match(log, std::regex(std::string(kLogLine) + kLogLine))) << log;
}

// Runs the tool with its standard output on a pipe that nobody reads any
// more (a caller that piped it into "head", say, or went away), standard
// error on /dev/null. Returns the wait status, or -1 when the tool had to be
// killed after the time limit.
int RunWithStdoutGone(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  int out[2];
  // Close-on-exec keeps the pipe's original descriptors out of the started program. The read end
  // is closed before the child starts, so no process holds it and the first write already meets a
  // broken pipe.
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  ::close(out[0]);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The child gets the write end as its standard output. The parent then closes its own copies, as
  // it has no use for them.
  const pid_t pid = testing::SpawnChild(program, args, cwd, out[1], null);
  ::close(null);
  ::close(out[1]);
  int status = 0;
  // Checked after the closes, so a failed start leaks no descriptor, and before the wait, since a
  // pid of -1 would make waitpid wait for any child and kill signal every process it may.
  if (pid < 0) return -1;
  // 1000 rounds of 10 ms give the run about ten seconds.
  for (int waited = 0; waited < 1000; ++waited) {
    // WNOHANG makes waitpid return 0 while the child still runs. The raw wait status goes back, so
    // the caller has to take it apart with the WIF macros.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // The killed child has been reaped by the blocking waitpid above, so no zombie stays behind. Its
  // status is dropped: -1 tells the caller that the time ran out.
  return -1;
}

// The dialogue on standard output is a courtesy to whoever watches; a reader
// that has gone must not end the run before its result is reported.
TEST_F(ZavliFtpBinary, RunGoesOnWhenNobodyReadsStandardOutput) {
  const std::string closed = "127.0.0.1:" + std::to_string(fixtures::RefusedLoopbackPort());
  // Nine parameters that pass every check, so the run reaches the refused connect and has dialogue
  // to print on the broken pipe.
  const int status = RunWithStdoutGone(program, Args({"c", closed}, {"u", "p", "/", "f", "f", "get", "1"}), Work());
  ASSERT_NE(status, -1) << "the run did not end";
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; the tool
  // has to survive that.
  EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  // WEXITSTATUS means something only after a normal exit, hence the order of the two tests. 1 is
  // the usual status of a failed transfer, so the lost output has not changed the outcome.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The result file has to be written just as it is with a reader present.
  EXPECT_EQ(ReadFile(dir.File("errors.txt")), "10061");
}

}  // namespace
}  // namespace zavli
