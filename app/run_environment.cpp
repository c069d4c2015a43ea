#include "app/run_environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/private_file.h"
#include "platform/rtl/escape_controls.h"
#include "platform/wsocket/tls_client_context.h"
#include "platform/wsocket/tls_key_pins.h"

namespace zavli {

TRunEnvironment RunEnvironment;

bool ParseNonNegativeDecimal(const char* Text, int& Value) {
  if (Text == nullptr || *Text == '\0') return false;
  int64_t value = 0;
  for (const char* p = Text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return false;
  }
  Value = static_cast<int>(value);
  return true;
}

bool ParseByteRate(const char* Text, int64_t& Value) {
  if (Text == nullptr || *Text < '0' || *Text > '9') return false;
  // The highest rate the engine takes, 1024G.
  constexpr int64_t kLargest = int64_t{1} << 40;
  int64_t value = 0;
  const char* p = Text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kLargest) return false;
  }
  int shift = 0;
  switch (*p) {
    case '\0':
      break;
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
    default:
      return false;
  }
  if (shift != 0 && *++p != '\0') return false;
  if (value > (kLargest >> shift)) return false;
  Value = value << shift;
  return true;
}

namespace {

std::string Refuse(const char* Name, const std::string& Why) { return std::string("zavli_ftp: ") + Name + " " + Why; }

// The value as a refusal quotes it, on one line whatever it holds.
std::string Quoted(const char* Text) { return "\"" + EscapeControls(Text) + "\""; }

// Whether Path can be opened as a file at all: a last component that is
// empty (a trailing slash), "." or ".." always names a folder.
bool NamesAFile(std::string_view Path) {
  const std::size_t slash = Path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? Path : Path.substr(slash + 1);
  return !last.empty() && last != "." && last != "..";
}

// "" when Path can be read without waiting for anyone, else why not: a FIFO
// would hold the run at its open before any time-out applies, a device is no
// file of certificates. A file that cannot be opened is left to the loader,
// which says why.
std::string WhyNotARegularFile(const char* Path) {
  const int fd = ::open(Path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular ? std::string() : "must name a regular file, not " + Quoted(Path);
}

// The variable a failure to use the client certificate or key is told under:
// the key's own when it has one and the failure is the key's.
const char* ClientIdentityVariable(const TRunEnvironment& Settings, const std::string& Error) {
  const bool aboutTheKey = Error.find("the client key ") != std::string::npos;
  return aboutTheKey && !Settings.ClientKeyFile.empty() ? "ZAVLI_FTP_CLIENT_KEY" : "ZAVLI_FTP_CLIENT_CERT";
}

bool ReadClientIdentity(const TEnvironmentLookup& Lookup, TRunEnvironment& Settings, std::string& Refusal) {
  const char* cert = Lookup("ZAVLI_FTP_CLIENT_CERT");
  const char* key = Lookup("ZAVLI_FTP_CLIENT_KEY");
  if (cert == nullptr && key == nullptr) return true;
  for (const auto& [name, text] : {std::pair{"ZAVLI_FTP_CLIENT_CERT", cert}, std::pair{"ZAVLI_FTP_CLIENT_KEY", key}}) {
    if (text != nullptr && *text == '\0') {
      Refusal = Refuse(name, "must name a PEM file");
      return false;
    }
  }
  if (cert == nullptr) {
    Refusal = Refuse("ZAVLI_FTP_CLIENT_KEY", "needs ZAVLI_FTP_CLIENT_CERT, the certificate the key belongs to");
    return false;
  }
  Settings.ClientCertFile = cert;
  Settings.ClientKeyFile = key != nullptr ? key : "";
  // The key is a secret: a file that others may read is refused as
  // ~/.netrc is, before OpenSSL has read it.
  const char* keyVariable = key != nullptr ? "ZAVLI_FTP_CLIENT_KEY" : "ZAVLI_FTP_CLIENT_CERT";
  if (const std::string problem = PrivateFileProblem(key != nullptr ? key : cert); !problem.empty()) {
    Refusal = Refuse(keyVariable, EscapeControls(problem));
    return false;
  }
  std::string error;
  if (!TlsClientContext::CheckClientIdentity(Settings.ClientCertFile, Settings.ClientKeyFile, error)) {
    Refusal = Refuse(ClientIdentityVariable(Settings, error), EscapeControls(error));
    return false;
  }
  return true;
}

// 0 or 1, when the variable is set.
bool ReadSwitch(const TEnvironmentLookup& Lookup, const char* Name, bool& Value, std::string& Refusal) {
  const char* text = Lookup(Name);
  if (text == nullptr) return true;
  const std::string_view value = text;
  if (value != "0" && value != "1") {
    Refusal = Refuse(Name, "must be 0 or 1, not " + Quoted(text));
    return false;
  }
  Value = value == "1";
  return true;
}

// A whole number from 0 to Max when the variable is set; Rule says what it
// must be when it is not.
bool ReadWholeNumber(const TEnvironmentLookup& Lookup, const char* Name, int Max, const std::string& Rule, int& Value,
                     std::string& Refusal) {
  const char* text = Lookup(Name);
  if (text == nullptr) return true;
  if (!ParseNonNegativeDecimal(text, Value) || Value > Max) {
    Refusal = Refuse(Name, "must be " + Rule + ", not " + Quoted(text));
    return false;
  }
  return true;
}

// The settings for servers behind company rules: a client certificate,
// pinned keys, a proxy.
bool ReadCompanySettings(const TEnvironmentLookup& Lookup, TRunEnvironment& Settings, std::string& Refusal) {
  if (!ReadClientIdentity(Lookup, Settings, Refusal)) return false;
  if (const char* text = Lookup("ZAVLI_FTP_PINNED_KEY")) {
    TlsKeyPins pins;
    std::string why;
    if (*text == '\0') why = "must be one or more sha256//BASE64 values separated by ;";
    if (why.empty() && !TlsKeyPins::Parse(text, pins, why)) why = EscapeControls(why);
    if (!why.empty()) {
      Refusal = Refuse("ZAVLI_FTP_PINNED_KEY", why);
      return false;
    }
    Settings.PinnedKeys = text;
  }
  // Without TLS neither would be used, and the run would go in the clear
  // while the job believes otherwise.
  for (const auto& [name, used] : {std::pair{"ZAVLI_FTP_CLIENT_CERT", !Settings.ClientCertFile.empty()},
                                   std::pair{"ZAVLI_FTP_PINNED_KEY", !Settings.PinnedKeys.empty()}}) {
    if (used && Settings.Tls == ftpTlsNone) {
      Refusal = Refuse(name, "needs ZAVLI_FTP_TLS=explicit or implicit");
      return false;
    }
  }
  if (const char* text = Lookup("ZAVLI_FTP_PROXY")) {
    std::string why;
    if (!ParseProxySetting(text, Settings.Proxy, why)) {
      Refusal = Refuse("ZAVLI_FTP_PROXY", why);
      return false;
    }
  }
  return true;
}

// The value of a setting as the report shows it: the secrets it may hold
// replaced, whatever their length (the run's secret mask passes over short
// ones). Files of keys are named, never read, so their paths stay.
std::string ReportedValue(std::string_view Name, const char* Value) {
  if (Name == "ZAVLI_FTP_PASSWORD") return "********";
  if (Name == "ZAVLI_FTP_PROXY") return ProxySettingWithoutPassword(Value);
  return Value;
}

// Both file variables take a path that can name a file.
bool ReadFilePath(const TEnvironmentLookup& Lookup, const char* Name, std::optional<std::string>& Path,
                  std::string& Refusal) {
  const char* text = Lookup(Name);
  if (text == nullptr) return true;
  if (!NamesAFile(text)) {
    Refusal = Refuse(Name, "must name a file, not " + Quoted(text));
    return false;
  }
  Path = text;
  return true;
}

bool ReadMirrorSettings(const TEnvironmentLookup& Lookup, TRunEnvironment& Settings, std::string& Refusal) {
  return ReadSwitch(Lookup, "ZAVLI_FTP_CREATE_DIRS", Settings.CreateDirs, Refusal) &&
         ReadSwitch(Lookup, "ZAVLI_FTP_DELETE_AFTER", Settings.DeleteAfter, Refusal) &&
         ReadSwitch(Lookup, "ZAVLI_FTP_KEEP_TIME", Settings.KeepTime, Refusal) &&
         ReadSwitch(Lookup, "ZAVLI_FTP_ONLY_CHANGED", Settings.OnlyChanged, Refusal);
}

bool ReadRetrySettings(const TEnvironmentLookup& Lookup, TRunEnvironment& Settings, std::string& Refusal) {
  return ReadWholeNumber(Lookup, "ZAVLI_FTP_RETRY", 100, "a whole number from 0 to 100", Settings.Retries,
                         Refusal) &&
         ReadWholeNumber(Lookup, "ZAVLI_FTP_RETRY_DELAY", 60, "a whole number of seconds from 0 to 60",
                         Settings.RetryDelaySeconds, Refusal) &&
         ReadWholeNumber(Lookup, "ZAVLI_FTP_MAX_TIME", INT32_MAX,
                         "a whole number of seconds (0 sets no limit)", Settings.MaxTimeSeconds, Refusal);
}

// What makes sure the file that arrives is the file that was sent.
bool ReadTransferChecks(const TEnvironmentLookup& Lookup, TRunEnvironment& Settings, std::string& Refusal) {
  if (!ReadSwitch(Lookup, "ZAVLI_FTP_ATOMIC_UPLOAD", Settings.AtomicUpload, Refusal)) return false;
  if (const char* text = Lookup("ZAVLI_FTP_VERIFY")) {
    if (!VerifyModeFromName(text, Settings.Verify)) {
      Refusal = Refuse("ZAVLI_FTP_VERIFY", "must be off, size, digest or auto, not " + Quoted(text));
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadRunEnvironment(const TEnvironmentLookup& Environment, TRunEnvironment& Settings, std::string& Refusal) {
  Settings = TRunEnvironment{};
  // Every lookup below goes through here, so that whatever is set reaches
  // the report, variables added later included.
  const TEnvironmentLookup Lookup = [&](const char* Name) -> const char* {
    const char* value = Environment(Name);
    if (value != nullptr) Settings.ReportedSettings[Name] = ReportedValue(Name, value);
    return value;
  };
  if (const char* text = Lookup("ZAVLI_FTP_TIMEOUT")) {
    if (!ParseNonNegativeDecimal(text, Settings.TimeoutSeconds)) {
      Refusal = Refuse("ZAVLI_FTP_TIMEOUT", "must be a whole number of seconds (0 waits for ever), not " +
                                                Quoted(text));
      return false;
    }
  }
  if (const char* text = Lookup("ZAVLI_FTP_PASSWORD")) Settings.Password = text;
  if (!ReadFilePath(Lookup, "ZAVLI_FTP_RESULT_FILE", Settings.ResultFile, Refusal) ||
      !ReadFilePath(Lookup, "ZAVLI_FTP_REPORT_FILE", Settings.ReportFile, Refusal)) {
    return false;
  }
  if (!ReadSwitch(Lookup, "ZAVLI_FTP_QUIET", Settings.Quiet, Refusal)) return false;
  if (const char* text = Lookup("ZAVLI_FTP_TLS")) {
    if (std::strcmp(text, "explicit") == 0) {
      Settings.Tls = ftpTlsExplicit;
    } else if (std::strcmp(text, "implicit") == 0) {
      Settings.Tls = ftpTlsImplicit;
    } else if (std::strcmp(text, "off") != 0) {
      Refusal = Refuse("ZAVLI_FTP_TLS", "must be explicit, implicit or off, not " + Quoted(text));
      return false;
    }
  }
  if (const char* text = Lookup("ZAVLI_FTP_CA_FILE")) {
    if (*text == '\0') {
      Refusal = Refuse("ZAVLI_FTP_CA_FILE", "must name a PEM file of CA certificates");
      return false;
    }
    if (const std::string why = WhyNotARegularFile(text); !why.empty()) {
      Refusal = Refuse("ZAVLI_FTP_CA_FILE", why);
      return false;
    }
    // Loaded once here, so that a file that cannot be used stops the run
    // before anything is touched rather than at the connection.
    std::string error;
    if (TlsClientContext::Create(text, error) == nullptr) {
      Refusal = Refuse("ZAVLI_FTP_CA_FILE", EscapeControls(error));
      return false;
    }
    Settings.CaFile = text;
  }
  if (const char* text = Lookup("ZAVLI_FTP_ACTIVE_PEER")) {
    if (std::strcmp(text, "any") == 0) {
      Settings.ActivePeer = ftpActivePeerAny;
    } else if (std::strcmp(text, "server") != 0) {
      Refusal = Refuse("ZAVLI_FTP_ACTIVE_PEER", "must be server or any, not " + Quoted(text));
      return false;
    }
  }
  if (const char* text = Lookup("ZAVLI_FTP_MAX_RATE")) {
    if (!ParseByteRate(text, Settings.MaxRate)) {
      Refusal = Refuse("ZAVLI_FTP_MAX_RATE",
                       "must be a whole number of bytes a second with an optional k, M or G (powers of 1024), "
                       "0 for no limit, at most 1024G, not " +
                           Quoted(text));
      return false;
    }
  }
  return ReadCompanySettings(Lookup, Settings, Refusal) && ReadRetrySettings(Lookup, Settings, Refusal) &&
         ReadTransferChecks(Lookup, Settings, Refusal) && ReadMirrorSettings(Lookup, Settings, Refusal);
}

}  // namespace zavli
