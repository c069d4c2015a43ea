#include "app/outside_password.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/host_and_port.h"
#include "app/netrc.h"
#include "app/private_file.h"
#include "platform/rtl/command_line.h"
#include "platform/rtl/escape_controls.h"
#include "platform/rtl/whole_file.h"

namespace zavli {

std::string OutsidePassword;

namespace {

std::string HomeFolder(const TEnvironmentLookup& Lookup) {
  if (const char* home = Lookup("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
}

std::string NoPassword(const std::string& Why) {
  return "zavli_ftp: parameter 4 is \"-\" but ZAVLI_FTP_PASSWORD is unset and " + Why;
}

// The whole of the .netrc at Path into Text, as ftp(1) takes it: only a
// file nobody else may read or write. False with Refusal set when it cannot
// be used, with Missing telling a file that is not there at all.
bool ReadPrivateFile(const std::string& Path, std::string& Text, bool& Missing, std::string& Refusal) {
  TUniqueFd fd;
  if (const std::string problem = OpenPrivateFile(Path, fd, Missing); !problem.empty()) {
    Refusal = "zavli_ftp: " + problem;
    return false;
  }
  Text.clear();
  if (ReadRest(fd.Get(), Text)) return true;
  Refusal = "zavli_ftp: cannot read " + Path + ": " + std::strerror(errno);
  return false;
}

bool FindPassword(const TEnvironmentLookup& Lookup, const TRunEnvironment& Settings, const std::string& HostParameter,
                  const std::string& User, std::string& Password, std::string& Refusal) {
  if (Settings.Password) {
    Password = *Settings.Password;
    return true;
  }
  const std::string home = HomeFolder(Lookup);
  if (home.empty()) {
    Refusal = NoPassword("the home folder is unknown");
    return false;
  }
  const std::string path = home + (home.back() == '/' ? "" : "/") + ".netrc";
  std::string text;
  bool missing = false;
  if (!ReadPrivateFile(path, text, missing, Refusal)) {
    if (missing) Refusal = NoPassword("there is no " + path);
    return false;
  }
  const TNetrc netrc = ParseNetrc(text);
  if (netrc.BadLine != 0) {
    Refusal = "zavli_ftp: " + path + ", line " + std::to_string(netrc.BadLine) +
              ": a quoted token has no closing quote";
    return false;
  }
  // The machine is the host as the command line names it, without the port.
  std::string host = HostParameter;
  std::string port;
  SplitHostAndPort(HostParameter, host, port);
  const TNetrcEntry* entry = FindNetrcEntry(netrc, host, User);
  if (entry == nullptr || !entry->Password) {
    Refusal = NoPassword(path + " has no password for " + User + " at " + host);
    return false;
  }
  Password = *entry->Password;
  return true;
}

}  // namespace

bool FindOutsidePassword(const TEnvironmentLookup& Lookup, const TRunEnvironment& Settings,
                         const std::string& HostParameter, const std::string& User, std::string& Password,
                         std::string& Refusal) {
  if (FindPassword(Lookup, Settings, HostParameter, User, Password, Refusal)) return true;
  // HOME, the host and the user are anybody's text: the refusal shows their
  // control characters escaped, as every other line does.
  Refusal = EscapeControls(Refusal);
  return false;
}

bool TakeOutsidePassword(const TEnvironmentLookup& Lookup, const TRunEnvironment& Settings, std::string& Refusal) {
  // Any other count shows the usage text, as it always has.
  if (ParamCount() < 9 || ParamCount() > 14 || ParamStr(4) != kPasswordFromOutside) return true;
  return FindOutsidePassword(Lookup, Settings, ParamStr(2), ParamStr(3), OutsidePassword, Refusal);
}

}  // namespace zavli
