/*
 * Holds the program's fixed texts as compile-time constants; nothing here prints. FormShow picks
 * between two of them by the parameter count: with 8 or 15 parameters it adds kUsageText to the
 * memo line by line and ends with esCommandLineRefused, with 9 to 14 it opens the dialogue with
 * kVersionLine. The parameter rules are written out in kUsageText and again in kHelpText, while
 * FormShow and ReadNumericParameters apply them, so a change to one has to reach the others.
 * kUsageText's length is fixed at 24: an extra string does not compile, but a missing one leaves a
 * null pointer that FormShow would pass to the memo.
 */
#pragma once

#include <array>

namespace zavli {

// The text shown for a wrong number of parameters, one memo line each. The
// blanks at the ends of lines and the lines of one blank are part of it.
inline constexpr std::array<const char*, 24> kUsageText = {
    "ZAVLI_FTP version 1.4b",
    "Command Line Error !",
    "Wrong number of parameters passed to the program, please check command line options and see readme.txt file. ",
    " ",
    "Here's the syntax: ",
    "zavli_ftp 1 2 3 4 5 6 7 8 9 10(optional) 11(opt) 12(opt) 13(opt) 14(opt)",
    "1 = program's caption ",
    "2 = hostname ",
    "3 = username ",
    "4 = password ",
    "5 = host directory ",
    "6 = host filename ",
    "7 = local filename ",
    "8 = Operation. Use \"get\" or \"put\" (lowercase)",
    "9 = transfer mode. Use 0 for ASCII or 1 for Binary",
    "10 = Optional. Logging to zavli_ftp.log file. Use 1 for Logging, 0 for no Logging",
    "11 = Optional. To run ZAVLI_FTP in the Background use 1 Default is 0",
    "12 = Optional. To close when done use 1. Default is 0",
    "13 = Optional. To use non passive mode, use 0. Default is 1 for passive mode",
    "14 = Optional. To NOT write errors.txt file use 0. Default is 1",
    " ",
    "Here is an Example of the parameters you would pass to zavli_ftp if you were getting a 1040 form, binary "
    "download, with logging on.",
    "\"going to get the tax form\" ftp.irs.gov anonymous taxpayer@example.com /pub/irs-pdf f1040.pdf "
    "C:\\windows\\desktop\\1040.pdf get 1 1 0 0",
    " ",
};

// Added once the parameter count is accepted and before any parameter is read, so it heads the
// dialogue even when a later number fails to convert; unless the run is quiet, the memo's OnAdded
// echoes it to standard output too. The version number also stands in the first string of
// kUsageText, so both must change together.
inline constexpr const char* kVersionLine = "ZAVLI_FTP version 1.4b  12-09-2002";

// What `zavli_ftp --help` prints before the settings from the environment.
inline constexpr const char* kHelpText[] = {
    "Usage: zavli_ftp CAPTION HOST USER PASSWORD HOSTDIR HOSTFILE LOCALFILE get|put MODE",
    "                 [LOG [BACKGROUND [CLOSE [PASSIVE [RESULT]]]]]",
    "       zavli_ftp --version",
    "       zavli_ftp --help",
    "Transfers one file by FTP: get downloads HOSTFILE from HOSTDIR on HOST into",
    "LOCALFILE, put uploads LOCALFILE there as HOSTFILE.",
    "",
    "Parameters, 9 to 14 in this order (quote one that holds blanks):",
    "   1 CAPTION     the window's caption",
    "   2 HOST        the server: a name or an address, on port 21; host:port for",
    "                 another port; [IPv6 address] or [IPv6 address]:port",
    "   3 USER        the user name",
    "   4 PASSWORD    the password; \" \" (one blank) is the empty one; - takes it",
    "                 from ZAVLI_FTP_PASSWORD, or when that is unset from ~/.netrc",
    "   5 HOSTDIR     the folder on the server",
    "   6 HOSTFILE    the file on the server",
    "   7 LOCALFILE   the file here",
    "   8 get|put     get downloads, put uploads (lower case)",
    "   9 MODE        0 ASCII, any other number binary",
    "  10 LOG         not 0: append the dialogue to zavli_ftp.log here (default 0)",
    "  11 BACKGROUND  1: never show the window (default 0)",
    "  12 CLOSE       1: close the window when the transfer is over (default 0)",
    "  13 PASSIVE     0: active data connections (PORT, EPRT); default 1, passive",
    "  14 RESULT      0: write no result file (errors.txt); default 1",
    "Parameters 9 to 14 are whole numbers: decimal, or hexadecimal after $ or 0x.",
    "",
    "Exit status: 0 the transfer succeeded; 1 it failed (the result file holds the",
    "code, and one line on standard error says why); 2 the command line or a",
    "setting was refused.",
    "",
};

// What `zavli_ftp --help` prints last.
inline constexpr const char* kHelpEnd = "See zavli_ftp(1) for the results, the files and every setting.";

// The settings from the environment as --help lists them after the
// parameters, one line each; the manual page and the README tell them in full.
struct TVariableHelp {
  // The variable exactly as it is set in the environment. The longest in the table,
  // ZAVLI_FTP_ATOMIC_UPLOAD, has 23 characters, so a column that lines up the summaries must be
  // wider than that.
  const char* Name;
  // Prose for the reader only: a default or limit named here takes effect in the code that reads
  // the setting, so both have to be kept in step. It holds no line break, which keeps an entry to
  // one line.
  const char* Summary;
};
// Sorted by name, with the length taken from the rows, so a new setting needs only its row in the
// right place. Some rows shorten a finer rule. For ZAVLI_FTP_ONLY_CHANGED, with equal sizes, a
// local file of 10:00 and a server copy of 10:05, an upload is skipped but a download still runs,
// since DownloadVerdict wants equal times and UploadVerdict only a server time not older; an ASCII
// transfer is never skipped. For ZAVLI_FTP_TLS, implicit sets port 990 only when parameter 2 names
// no port: "[::1]" gets 990, "host:2121" keeps 2121.
inline constexpr TVariableHelp kVariableHelp[] = {
    {"ZAVLI_FTP_ACTIVE_PEER", "any: take an active data connection from any address (weaker); default server"},
    {"ZAVLI_FTP_ATOMIC_UPLOAD", "1: upload under a hidden name, renamed into place once whole (RNFR, RNTO)"},
    {"ZAVLI_FTP_CA_FILE", "a PEM file of CA certificates to trust instead of the system's store"},
    {"ZAVLI_FTP_CLIENT_CERT", "FTPS: a PEM file of the client certificate to present when the server asks"},
    {"ZAVLI_FTP_CLIENT_KEY", "FTPS: a PEM file of its unencrypted key, mode 0600 (unset: in the certificate's file)"},
    {"ZAVLI_FTP_CREATE_DIRS", "1: an upload makes its remote folder level by level (MKD) where CWD cannot enter it"},
    {"ZAVLI_FTP_DELETE_AFTER", "1: once the file is safe, DELE the remote file (get) or remove the local one (put)"},
    {"ZAVLI_FTP_KEEP_TIME", "1: the file that arrives takes the time of the one sent (MDTM; MFMT where offered)"},
    {"ZAVLI_FTP_MAX_RATE", "the most bytes a second a transfer moves; k, M, G: KiB, MiB, GiB (default: no limit)"},
    {"ZAVLI_FTP_MAX_TIME", "seconds the whole run may take, retries included (default 0: no limit)"},
    {"ZAVLI_FTP_ONLY_CHANGED", "1: no transfer when the other side has the file's size and time (SIZE, MDTM)"},
    {"ZAVLI_FTP_PASSWORD", "the password when parameter 4 is \"-\"; unset: from ~/.netrc"},
    {"ZAVLI_FTP_PINNED_KEY", "FTPS: the server's public key, sha256//BASE64 (';' between several)"},
    {"ZAVLI_FTP_PROXY",
     "socks5://, socks5h://, socks4a://, socks4:// [user[:password]@]host[:port], or ftp://host[:port]"},
    {"ZAVLI_FTP_QUIET", "1: nothing on standard output, no progress line"},
    {"ZAVLI_FTP_REPORT_FILE", "a file for the run's report, one JSON object (written at the start and at the end)"},
    {"ZAVLI_FTP_RESULT_FILE",
     "the file for the result instead of errors.txt (beside the program, else in ~/.local/state/zavli_ftp)"},
    {"ZAVLI_FTP_RETRY", "further attempts after a failure that may pass, such as a lost connection (default 0)"},
    {"ZAVLI_FTP_RETRY_DELAY", "seconds before the first retry, doubled after each, at most 60 (default 1)"},
    {"ZAVLI_FTP_TIMEOUT", "seconds of silence before a request gives up (default 60; 0 waits for ever)"},
    {"ZAVLI_FTP_TLS", "explicit (AUTH TLS) or implicit (port 990) FTPS, certificates verified; unset or off: plain FTP"},
    {"ZAVLI_FTP_VERIFY", "size, digest or auto: check the copy after the transfer (SIZE, HASH ...); default off"},
};

}  // namespace zavli
