#include "app/result_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/run_environment.h"
#include "app/unit1.h"
#include "platform/rtl/command_line.h"
#include "platform/rtl/escape_controls.h"
#include "platform/rtl/replacement_file.h"
#include "platform/rtl/sysutils.h"

namespace zavli {

namespace {

// $XDG_STATE_HOME/zavli_ftp, or ~/.local/state/zavli_ftp; "" when there is
// no home to put it in. A relative XDG_STATE_HOME is to be ignored.
std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/zavli_ftp";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const struct passwd* user = ::getpwuid(::geteuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/state/zavli_ftp";
}

struct TDefaultPlace {
  std::string Path;
  std::string StateFolder;  // set when Path is in it
};

const TDefaultPlace& DefaultPlace() {
  static const TDefaultPlace place = [] {
    const std::string beside = ExtractFilePath(ParamStr(0));
    const std::string folder = beside.empty() ? "." : beside;
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return TDefaultPlace{beside + ErrorFileName, {}};
    const std::string state = StateFolder();
    if (state.empty()) return TDefaultPlace{beside + ErrorFileName, {}};
    return TDefaultPlace{state + "/" + ErrorFileName, state};
  }();
  return place;
}

// Makes every missing folder of Folder, each 0700: the state folder holds
// what a user's runs did, for the user alone.
void MakeFolders(const std::string& Folder) {
  for (std::size_t slash = Folder.find('/', 1); ; slash = Folder.find('/', slash + 1)) {
    ::mkdir(Folder.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

}  // namespace

std::string ResultFilePath() { return RunEnvironment.ResultFile ? *RunEnvironment.ResultFile : DefaultPlace().Path; }

bool WriteResultCode(uint16_t Code, std::string& Why) {
  if (!RunEnvironment.ResultFile && !DefaultPlace().StateFolder.empty()) MakeFolders(DefaultPlace().StateFolder);
  // A new file gets what the caller's umask leaves of 0666, as from any
  // stream open.
  return ReplaceFileWith(ResultFilePath(), std::to_string(Code), 0666, Why);
}

bool ResultFileAcceptable(std::string& Refusal) {
  const std::string path = ResultFilePath();
  std::string why;
  if (CheckReplaceable(path, why)) return true;
  Refusal = RunEnvironment.ResultFile
                ? "zavli_ftp: ZAVLI_FTP_RESULT_FILE \"" + EscapeControls(path) + "\" cannot be replaced: "
                : "zavli_ftp: the result file " + EscapeControls(path) + " cannot be replaced: ";
  Refusal += EscapeControls(why);
  return false;
}

}  // namespace zavli
