#include "components/quick_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/path_place.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/class_registry.h"

namespace zavli {

namespace {

// The file is read as text on the platform the log format comes from, where
// every line feed is stored as CR LF. Linux has no text mode, so the
// translation is made here, for the line's own feeds and the final one alike.
std::string WithCrLf(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (char c : line) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

TQuickLogFile::TQuickLogFile(TComponent* AOwner) : TComponent(AOwner) {}

bool TQuickLogFile::Log(std::string Event) {
  const std::time_t now = Clock ? Clock() : std::time(nullptr);
  const std::string separator = ID.empty() ? std::string(" - ") : " " + ID + ": ";
  std::string line = FormatDateTime("dd-mm-yyyy hh:nn:ss", now) + separator + Event;
  if (OnEvent) OnEvent(this, line);
  if (!LogToFile) return true;
  // 0600 is what "readable and writable by the owner" means here; O_APPEND
  // puts every write at the end even when other processes write as well.
  TPathPlace place;
  std::string reason;
  if (FindPathPlace(LogFileName, place)) {
    // Another user's file in a shared folder is not written into, whether
    // it was there already or made between the look and the open.
    struct stat info {};
    if (place.Exists && !MayWriteInto(place, place.Entry)) {
      FFileHandle = -1;
      reason = AnotherUsersFileText(place);
    } else if ((FFileHandle = OpenAtPlace(place, O_RDWR | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0600)) < 0) {
      reason = std::strerror(errno);
    } else if (::fstat(FFileHandle, &info) == 0 && !MayWriteInto(place, info)) {
      ::close(FFileHandle);
      FFileHandle = -1;
      reason = AnotherUsersFileText(place);
    }
  } else {
    FFileHandle = -1;
    reason = PlaceFailureText(place);
  }
  if (FFileHandle < 0) {
    if (OnOpenFailure) OnOpenFailure(this, reason);
    return false;
  }
  const std::string bytes = WithCrLf(line + "\n");
  // A failed or short write is not reported: a log line must never stop
  // the run that it records.
  [[maybe_unused]] const ssize_t written = ::write(FFileHandle, bytes.data(), bytes.size());
  ::close(FFileHandle);
  return true;
}

void RegisterQuickLogFile() {
  RegisterComponentClass<TQuickLogFile>(
      "TQuickLogFile", [](TComponent* component, const std::string& property, const TPropertyValue& value) {
        auto* log = static_cast<TQuickLogFile*>(component);
        if (property == "LogToFile") {
          log->LogToFile = value.AsBoolean(property);
        } else if (property == "LogFileName") {
          log->LogFileName = value.AsString(property);
        } else if (property == "ID") {
          log->ID = value.AsString(property);
        } else {
          return false;
        }
        return true;
      });
}

}  // namespace zavli
