#pragma once

#include <string>

#include "app/run_environment.h"

namespace zavli {

// Parameter 4 written as this takes the password from outside the command
// line, where ps cannot show it.
inline constexpr const char* kPasswordFromOutside = "-";

// The password for a run that connects as User to HostParameter (parameter 2
// as written; its port, when it has one, is not part of the machine name):
// ZAVLI_FTP_PASSWORD when it is set, otherwise the entry of ~/.netrc that
// applies (HOME, or the user database when HOME is unset). Returns false with
// Refusal set to one line (no line end) when there is no password, when
// ~/.netrc may be read or written by group or others, or cannot be read as a
// .netrc. No refusal quotes a password.
bool FindOutsidePassword(const TEnvironmentLookup& Lookup, const TRunEnvironment& Settings,
                         const std::string& HostParameter, const std::string& User, std::string& Password,
                         std::string& Refusal);

// For the command line of this run: when it is one that starts a transfer (9
// to 14 parameters) and parameter 4 is kPasswordFromOutside, finds the
// password into OutsidePassword. False with Refusal set as above. Called by
// main before the window exists, so that a refusal touches nothing.
bool TakeOutsidePassword(const TEnvironmentLookup& Lookup, const TRunEnvironment& Settings, std::string& Refusal);

// The password found by TakeOutsidePassword, which FormShow puts in place of
// parameter 4.
extern std::string OutsidePassword;

}  // namespace zavli
