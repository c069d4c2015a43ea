#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zavli {

// The root of the class library's exceptions. Every exception of the system
// carries its message and the name of its class, because the FTP client puts
// both into its failure texts ("500 ESocketException: ...").
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  virtual const char* ClassName() const noexcept { return "Exception"; }

  std::string Message;
};

// Declares an exception class that adds nothing but its own class name.
#define ZAVLI_DECLARE_EXCEPTION(Name, Base)                          \
  class Name : public Base {                                         \
   public:                                                           \
    using Base::Base;                                                \
    const char* ClassName() const noexcept override { return #Name; } \
  }

ZAVLI_DECLARE_EXCEPTION(EConvertError, Exception);

// A stream's failure. Reason, when the system gave one, is its own words for
// the cause alone ("No space left on device"), for a caller that tells the
// failure in a sentence of its own.
class EStreamError : public Exception {
 public:
  explicit EStreamError(std::string message, std::string reason = {})
      : Exception(std::move(message)), Reason(std::move(reason)) {}
  const char* ClassName() const noexcept override { return "EStreamError"; }

  std::string Reason;
};
ZAVLI_DECLARE_EXCEPTION(EFOpenError, EStreamError);
ZAVLI_DECLARE_EXCEPTION(EFCreateError, EStreamError);
ZAVLI_DECLARE_EXCEPTION(EReadError, EStreamError);
ZAVLI_DECLARE_EXCEPTION(EWriteError, EStreamError);

}  // namespace zavli
