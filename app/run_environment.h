#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/proxy_setting.h"
#include "app/verification.h"
#include "ftp/ftp_types.h"

namespace zavli {

// The tool's settings beyond its positional command line. Each comes from an
// environment variable named ZAVLI_FTP_*; an unset variable leaves the run as
// the command line alone makes it. Every variable is documented in the
// README.
struct TRunEnvironment {
  // ZAVLI_FTP_TIMEOUT: seconds a request may wait with nothing happening
  // before it gives up; 0 waits for ever.
  int TimeoutSeconds = 60;
  // ZAVLI_FTP_PASSWORD: the password of a run whose parameter 4 is "-"
  // (any text, the empty one included); unset, such a run looks in ~/.netrc.
  // Parameter 4 given otherwise wins over it.
  std::optional<std::string> Password;
  // ZAVLI_FTP_RESULT_FILE: where the result goes instead of errors.txt
  // beside the executable, as given (a relative path is taken from the
  // current directory, which the tool never changes, as the log file is).
  std::optional<std::string> ResultFile;
  // ZAVLI_FTP_REPORT_FILE: where the run's report (one JSON object) goes, as
  // given (relative from the current directory); unset, no report is made.
  std::optional<std::string> ReportFile;
  // ZAVLI_FTP_QUIET=1: nothing on standard output; the window, the log and
  // the line on standard error for a failure stay.
  bool Quiet = false;
  // ZAVLI_FTP_TLS: "explicit" (AUTH TLS) or "implicit" (TLS from the first
  // byte, port 990 unless parameter 2 names one); unset or "off", plain FTP.
  TFtpTlsMode Tls = ftpTlsNone;
  // ZAVLI_FTP_CA_FILE: a PEM file of the CA certificates to trust instead of
  // the system's store; checked to be usable when read. Empty: the system's.
  std::string CaFile;
  // ZAVLI_FTP_ACTIVE_PEER: "any" takes an active data connection from any
  // address, for a server that connects from another of its addresses
  // (weaker); unset or "server", only from the control connection's peer.
  TFtpActivePeer ActivePeer = ftpActivePeerServer;
  // ZAVLI_FTP_MAX_RATE: bytes a second the transfer moves at most, from a
  // whole number with an optional k, M or G (powers of 1024); 0: no limit.
  int64_t MaxRate = 0;
  // ZAVLI_FTP_CLIENT_CERT and ZAVLI_FTP_CLIENT_KEY: the client certificate
  // to present, and its key (empty: in the certificate's file); checked when
  // read: the key private to its owner, unencrypted and the certificate's.
  // Empty: none.
  std::string ClientCertFile;
  std::string ClientKeyFile;
  // ZAVLI_FTP_PINNED_KEY: the public keys the server may have
  // ("sha256//BASE64", ';' between several). Empty: any.
  std::string PinnedKeys;
  // ZAVLI_FTP_PROXY: the SOCKS server or FTP proxy to go through; Type
  // ftpDirect for none.
  TProxySetting Proxy;
  // ZAVLI_FTP_RETRY: how many more attempts follow a failure that another
  // try may mend (0 to 100).
  int Retries = 0;
  // ZAVLI_FTP_RETRY_DELAY: seconds before the first of them (0 to 60),
  // doubled after each.
  int RetryDelaySeconds = 1;
  // ZAVLI_FTP_MAX_TIME: seconds the whole run may take, waits included; 0
  // sets no bound.
  int MaxTimeSeconds = 0;
  // The mirror settings, each 0 or 1. ZAVLI_FTP_KEEP_TIME: the file that
  // arrives takes the time of the one sent (MDTM, MFMT).
  bool KeepTime = false;
  // ZAVLI_FTP_ONLY_CHANGED: no transfer when the other side holds the file
  // already (its size and time).
  bool OnlyChanged = false;
  // ZAVLI_FTP_CREATE_DIRS: an upload makes the remote folder it cannot
  // enter (MKD, level by level).
  bool CreateDirs = false;
  // ZAVLI_FTP_DELETE_AFTER: the file goes from where it came once it is
  // safe on the other side (DELE after a download, the local file after an
  // upload).
  bool DeleteAfter = false;
  // Every variable read that is set, by name, with its value as the run's
  // report shows it: a password in it replaced by "********".
  std::map<std::string, std::string> ReportedSettings;
  // ZAVLI_FTP_ATOMIC_UPLOAD=1: an upload goes to a hidden name in the remote
  // folder and takes its own name with RNFR and RNTO once it is whole.
  bool AtomicUpload = false;
  // ZAVLI_FTP_VERIFY: off, size, digest or auto.
  TVerifyMode Verify = TVerifyMode::kOff;
};

// Looks one variable up: nullptr when it is unset. The program passes
// getenv; tests pass a table.
using TEnvironmentLookup = std::function<const char*(const char* Name)>;

// Reads every variable into Settings. A value that is not acceptable makes it
// return false, with Refusal set to the one line (no line end) that names the
// variable and says what it must be; Settings is then not to be used. A
// refusal never quotes the value of a variable that may hold a secret.
bool ReadRunEnvironment(const TEnvironmentLookup& Lookup, TRunEnvironment& Settings, std::string& Refusal);

// A non-negative decimal integer of at most 2147483647, digits only (no sign,
// no blank, not empty).
bool ParseNonNegativeDecimal(const char* Text, int& Value);

// A number of bytes: digits only, then at most one of k, M or G (either case,
// powers of 1024), of at most 1024G; false for anything else.
bool ParseByteRate(const char* Text, int64_t& Value);

// The settings of this run, read by main before the window exists.
extern TRunEnvironment RunEnvironment;

}  // namespace zavli
