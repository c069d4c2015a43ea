// The entry of zavli_ftp: initialise the application, set its title, create
// the window, run the message loop until the window closes.

#include <memory>

#include "app/unit1.h"
#include "components/register_components.h"
#include "platform/forms/application.h"
#include "platform/rtl/command_line.h"
#include "platform/rtl/sysutils.h"

namespace {

// A run that parameter 11 hides never needs a display; the window system is
// chosen before the window exists, so the parameter is looked at here already
// (FormShow reads it again, and reports it when it is not a number).
bool WindowWanted() {
  using namespace zavli;
  int32_t background = 0;
  const bool hidden = ParamCount() >= 11 && ParamCount() <= 14 && TryStrToInt(ParamStr(11), background) &&
                      background == 1;
  return !hidden;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zavli;
  SetCommandLine(argc, argv);
  RegisterSupportComponents();
  int status = esRequestFailed;
  {
    TApplication application(CreateWindowSystem(WindowWanted()));
    try {
      Application->Initialize();
      Application->Title = "ZAVLI_FTP";
      Application->CreateForm(ZavliFtpForm);
      Application->Run();
    } catch (...) {
      Application->HandleException(nullptr);
    }
    status = ExitStatus;
    ZavliFtpForm = nullptr;
  }
  return status;
}
