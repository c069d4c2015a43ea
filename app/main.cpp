// The entry of zavli_ftp: initialise the application, set its title, create
// the window, run the message loop until the window closes.

#include <csignal>
#include <cstdlib>
#include <memory>

#include "app/failure_summary.h"
#include "app/outside_password.h"
#include "app/run_environment.h"
#include "app/unit1.h"
#include "app/version_and_help.h"
#include "components/register_components.h"
#include "ftp/register_ftp_client.h"
#include "platform/forms/application.h"
#include "platform/rtl/command_line.h"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace zavli;
  // The dialogue echoed on standard output must not cost the run: a reader
  // that has gone (a pipe into "head", a closed terminal) makes that write
  // fail with EPIPE instead of killing the process before the result file is
  // written. The sockets already send without raising the signal.
  std::signal(SIGPIPE, SIG_IGN);
  SetCommandLine(argc, argv);
  if (int status = 0; AnswerVersionOrHelp(status)) return status;
  // A bad setting, or a password that cannot be found, is refused like a bad
  // parameter, before anything is touched: no window, no result file, no log.
  std::string refusal;
  const TEnvironmentLookup lookup = [](const char* name) -> const char* { return std::getenv(name); };
  if (!ReadRunEnvironment(lookup, RunEnvironment, refusal) || !TakeOutsidePassword(lookup, RunEnvironment, refusal)) {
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
