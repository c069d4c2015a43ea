#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "platform/vcl/component.h"

namespace zavli {

// Receives each composed log line, before any file work.
using TQuickLogEvent = std::function<void(TObject* Sender, std::string Event)>;
// Hears that the file could not be opened for a line, and why.
using TQuickLogFailureEvent = std::function<void(TObject* Sender, const std::string& Reason)>;

// Turns a message into one time-stamped line, hands it to OnEvent and, while
// LogToFile is on, appends it to LogFileName. The file is opened and closed
// for every line, so each line is on disk when Log returns and another
// process may read or copy the log while the program runs. The file is
// reached as FindPathPlace finds it, so that a link another user planted in
// a shared folder (/tmp) never makes the log write into a file of his
// choosing, and a file of his there (MayWriteInto) never receives the log.
class TQuickLogFile : public TComponent {
 public:
  explicit TQuickLogFile(TComponent* AOwner);

  const char* ClassName() const noexcept override { return "TQuickLogFile"; }

  // Logs one line; from anywhere on the thread that owns the component.
  // Returns false only when file logging is on and the file cannot be opened.
  bool Log(std::string Event);

  bool LogToFile = false;
  // Absolute, or relative to the process's current directory.
  std::string LogFileName;
  std::string ID;
  TQuickLogEvent OnEvent;
  // Raised for every line the file could not take because it could not be
  // opened, after OnEvent.
  TQuickLogFailureEvent OnOpenFailure;

  // Where Log reads the time of a line: the system clock unless a test sets
  // a fixed one.
  std::function<std::time_t()> Clock;

 private:
  int FFileHandle = 0;
};

// Puts TQuickLogFile on the component palette: the class registry, through
// which form descriptions create it by name.
void RegisterQuickLogFile();

}  // namespace zavli
