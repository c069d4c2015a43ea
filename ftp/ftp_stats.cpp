// Progress of a transfer and its closing statistics line.
#include <string>

#include "ftp/ftp_cli.h"
#include "platform/loop/clock.h"

namespace zavli {

bool TCustomFtpCli::Progress() {
  bool abort = false;
  if (OnProgress) OnProgress(this, FByteCount + FResumeAt, abort);
  if (abort) {
    TriggerDisplay("! Abort requested");
    FTransferAborted = true;
    // The close raises the data connection's close handling at once, which
    // then ends the transfer through its usual path.
    FDataSocket->Close();
  }
  return !abort;
}

void TCustomFtpCli::TransfertStats() {
  FStopTime = GetTickCount64();
  const int64_t elapsed = static_cast<int64_t>(FStopTime - FStartTime);
  std::string line = std::to_string(FByteCount) + " bytes received/sent in " + std::to_string(elapsed / 1000) +
                     " seconds";
  if (elapsed != 0) {
    // The two forms keep the small-count rate exact while the large-count form
    // cannot overflow; both truncate as integer division does.
    const int64_t rate = FByteCount > 32767 ? (FByteCount / elapsed) * 1000 : (FByteCount * 1000) / elapsed;
    line += " (" + std::to_string(rate) + " Bytes/sec)";
  }
  TriggerDisplay("! " + line);
}

}  // namespace zavli
