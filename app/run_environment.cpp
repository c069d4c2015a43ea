#include "app/run_environment.h"

#include <cstdint>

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

namespace {

std::string Refuse(const char* Name, const std::string& Why) { return std::string("zavli_ftp: ") + Name + " " + Why; }

}  // namespace

bool ReadRunEnvironment(const TEnvironmentLookup& Lookup, TRunEnvironment& Settings, std::string& Refusal) {
  Settings = TRunEnvironment{};
  if (const char* text = Lookup("ZAVLI_FTP_TIMEOUT")) {
    if (!ParseNonNegativeDecimal(text, Settings.TimeoutSeconds)) {
      Refusal = Refuse("ZAVLI_FTP_TIMEOUT", "must be a whole number of seconds (0 waits for ever), not \"" +
                                                std::string(text) + "\"");
      return false;
    }
  }
  if (const char* text = Lookup("ZAVLI_FTP_PASSWORD")) Settings.Password = text;
  return true;
}

}  // namespace zavli
