// Uploads. Not built yet: the steps refuse to start.
#include "ftp/ftp_cli.h"

namespace zavli {

void TCustomFtpCli::ExecPutAsync() {
  FAppendFlag = false;
  FRequestType = ftpPutAsync;
  DoPutAppendAsync();
}

void TCustomFtpCli::ExecAppendAsync() {
  FAppendFlag = true;
  FRequestType = ftpAppendAsync;
  DoPutAppendAsync();
}

void TCustomFtpCli::DoPutAppendAsync() { HandleError("STOR/APPE: uploads are not available yet"); }

void TCustomFtpCli::Next1PutAsync() {}

void TCustomFtpCli::Next2PutAsync() {}

void TCustomFtpCli::Next3PutAsync() {}

void TCustomFtpCli::WMFtpSendData(TMessage&) {}

void TCustomFtpCli::DataSocketPutDataSent(TObject*, uint16_t) {}

void TCustomFtpCli::DataSocketPutSessionClosed(TObject*, uint16_t) {}

void TCustomFtpCli::DataSocketPutDataAvailable(TObject*, uint16_t) {}

}  // namespace zavli
