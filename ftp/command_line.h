#pragma once

#include <string>
#include <string_view>

namespace zavli {

// Checks on one command line of the control connection, kept apart from the
// socket code so that every path that sends a command applies the same rules.

// Empty when the line may be sent; otherwise the refusal text, naming the
// character that would end the line early and let the rest of it be read by
// the server as further commands (CR, LF or NUL). The text never quotes the
// line itself, which may hold a password.
std::string UnsafeCommandText(std::string_view Cmd);

// The line as it may be shown: a PASS line (its first word PASS in any letter
// case) keeps that word and shows eight asterisks instead of the password.
std::string CommandForDisplay(std::string_view Cmd);

// A command's verb as the client's own texts name it ("the reply to CWD"):
// PASS, in any letter case, is "the password", so that no text of the
// client's own holds those four letters, which a display that cuts every
// line holding them would eat.
std::string CommandNameForText(std::string_view Verb);

}  // namespace zavli
