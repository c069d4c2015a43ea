// The entry of zavli_ftp: initialise the application, set its title, create
// the window, run the message loop until the window closes.

#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "app/failure_summary.h"
#include "app/outside_password.h"
#include "app/result_file.h"
#include "app/run_environment.h"
#include "app/run_report.h"
#include "app/unit1.h"
#include "app/version_and_help.h"
#include "components/register_components.h"
#include "ftp/register_ftp_client.h"
#include "platform/forms/application.h"
#include "platform/rtl/command_line.h"
#include "platform/rtl/temporary_files.h"
#include "platform/rtl/sysutils.h"

namespace {

// A run that parameter 11 hides never needs a display; the window system is
// chosen before the window exists, so the parameters are looked at here
// already (FormShow reads them again, and reports the one that is not a
// number). FormShow stops at the first parameter of 9 to 14 that is not a
// number, before it hides anything, so such a run keeps its window.
bool WindowWanted() {
  using namespace zavli;
  const int count = ParamCount();
  if (count < 11 || count > 14) return true;
  int32_t value = 0;
  for (int i = 9; i <= count; ++i) {
    if (!TryStrToInt(ParamStr(i), value)) return true;
  }
  return !(TryStrToInt(ParamStr(11), value) && value == 1);
}

// Whether FormShow will write the result file: a get or put with a
// parameter count it accepts, unless parameter 14 is 0.
bool ResultFileWanted() {
  using namespace zavli;
  const int count = ParamCount();
  if (count < 9 || count > 14 || (ParamStr(8) != "get" && ParamStr(8) != "put")) return false;
  int32_t value = 0;
  return !(count == 14 && TryStrToInt(ParamStr(14), value) && value == 0);
}

// The command line, the environment or ~/.netrc may hand this process a
// password from its first instruction on: it never goes into a core dump,
// and no other process of the same user may trace it or read its memory.
void KeepSecretsOutOfDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Where fs.suid_dumpable=2 would dump even so, no core file is allowed.
  const struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zavli;
  // The dialogue echoed on standard output must not cost the run: a reader
  // that has gone (a pipe into "head", a closed terminal) makes that write
  // fail with EPIPE instead of killing the process before the result file is
  // written. The sockets already send without raising the signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f, LimitFSIZE=) makes the write that passes it
  // fail with EFBIG, as a full disk would, instead of killing the run: the
  // download fails with its report and the old file stays.
  std::signal(SIGXFSZ, SIG_IGN);
  KeepSecretsOutOfDumps();
  // A crash takes the hidden file of a download with it.
  InstallCrashCleanup();
  SetCommandLine(argc, argv);
  if (int status = 0; AnswerVersionOrHelp(status)) return status;
  // A bad setting, or a password that cannot be found, is refused like a bad
  // parameter, before anything is touched: no window, no result file, no log.
  std::string refusal;
  const TEnvironmentLookup lookup = [](const char* name) -> const char* { return std::getenv(name); };
  if (!ReadRunEnvironment(lookup, RunEnvironment, refusal) || !TakeOutsidePassword(lookup, RunEnvironment, refusal) ||
      (ResultFileWanted() && !ResultFileAcceptable(refusal)) || !ReportFileAcceptable(refusal)) {
    WriteStandardErrorLine(refusal);
    return esCommandLineRefused;
  }
  RegisterSupportComponents();
  RegisterFtpClient();
  int status = esRequestFailed;
  {
    TApplication application(CreateWindowSystem(WindowWanted()));
    try {
      Application->Initialize();
      Application->Title = "ZAVLI_FTP";
      Application->CreateForm(ZavliFtpForm);
      Application->Run();
      ZavliFtpForm->TellUnfinishedTransfer();
    } catch (...) {
      Application->HandleException(nullptr);
    }
    status = ExitStatus;
    ZavliFtpForm = nullptr;
  }
  return status;
}
