#pragma once

#include <cstdint>

#include "ftp/ftp_cli.h"

namespace zavli {

// The client that applications place on their forms: the asynchronous client
// plus a blocking twin of every request. A blocking method starts the request
// and then pumps the thread's loop itself until the client is ready again, the
// time-out expires or the application is terminating; it returns true when the
// request ended without error. Every event is still raised while it waits.
class TFtpClient : public TCustomFtpCli {
 public:
  explicit TFtpClient(TComponent* AOwner);
  const char* ClassName() const noexcept override { return "TFtpClient"; }

  // Seconds without completion and without data progress before a blocking
  // call gives up; 0 or less waits for ever.
  int32_t Timeout = 15;
  // false: wait through the application's message processing (which sees the
  // quit message); true: through the control socket's own pump.
  bool MultiThreaded = false;

  // --- Blocking requests: call from the client's thread. ---
  bool Open();
  bool User();
  bool Pass();
  bool Connect();
  bool Cwd();
  bool Pwd();
  bool CDup();
  bool TypeSet();
  bool TypeBinary();
  bool TypeAscii();
  bool Get();
  bool Put();
  bool RestPut();
  bool RestartPut();
  bool Append();
  bool Quit();
  bool Abort();
  bool Receive();
  bool Transmit();
  bool AppendFile();
  bool Dir();
  bool Directory();
  bool Ls();
  bool List();
  bool Mkd();
  bool Mkdir();
  bool Ren();
  bool Rename();
  bool Dele();
  bool Delete();
  bool Rmd();
  bool Rmdir();
  bool Syst();
  bool System();
  bool Size();
  bool FileSize();
  bool AbortXfer();
  bool Quote();
  bool DoQuote();
  bool RestGet();
  bool RestartGet();

 protected:
  bool Progress() override;
  // Runs the request (virtually) and waits for it; false when it failed, timed
  // out or was refused with an exception.
  virtual bool Synchronize(TFtpNextProc Proc);
  virtual bool WaitUntilReady();
  void MessagePump();

  uint64_t FWaitDeadline = 0;
};

}  // namespace zavli
