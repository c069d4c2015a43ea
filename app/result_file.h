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
// errors.txt beside the executable. Every write of it goes through here.
std::string ResultFilePath();

// Creates or empties the result file and writes Code in decimal, without a
// line end. False when that failed, with the reason (strerror) in Why.
bool WriteResultCode(uint16_t Code, std::string& Why);

}  // namespace zavli
