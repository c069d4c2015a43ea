#pragma once

#include <cstdint>
#include <string>

namespace zavli {

// The value the result file holds while a run is under way, so that a run
// that never reaches its report (killed, a power cut) leaves a failure there
// rather than the "0" of an earlier run.
constexpr uint16_t kProvisionalResult = 426;

// Where the result file is: ZAVLI_FTP_RESULT_FILE when it is set (so that
// jobs sharing one installed binary keep their results apart), otherwise
// errors.txt beside the executable when the run may write that folder (the
// tool unpacked somewhere of its own), else errors.txt in the user's state
// folder ($XDG_STATE_HOME/zavli_ftp, by default ~/.local/state/zavli_ftp),
// as for a command installed in /usr/bin. Every write of it goes through
// here.
std::string ResultFilePath();

// Writes Code in decimal, without a line end, as the whole new result file:
// a new file renamed over the name, so that it is always the run's own
// (whoever made the old one) and never seen half written. The state folder
// is made (0700) when it is the place and missing. False when that failed,
// with the reason in Why.
bool WriteResultCode(uint16_t Code, std::string& Why);

// Whether the result file can be written as it stands (see CheckReplaceable):
// false, with the one line for standard error in Refusal, for a path that
// names a FIFO, a device, a folder, or goes through a link another user
// planted in a shared folder. From main, before anything is touched.
bool ResultFileAcceptable(std::string& Refusal);

}  // namespace zavli
