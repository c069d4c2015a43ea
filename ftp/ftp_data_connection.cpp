// The data connection. Not built yet: the steps that need it refuse to start.
#include "ftp/ftp_cli.h"

namespace zavli {

void TCustomFtpCli::PortAsync() { HandleError("PORT/PASV: data connections are not available yet"); }

bool TCustomFtpCli::PassiveConnect(bool, int) { return false; }

void TCustomFtpCli::DataSocketGetSessionAvailable(TObject*, uint16_t) {}

void TCustomFtpCli::DataSocketPutSessionAvailable(TObject*, uint16_t) {}

void TCustomFtpCli::DataSocketGetSessionConnected(TObject*, uint16_t) {}

void TCustomFtpCli::DataSocketPutSessionConnected(TObject*, uint16_t) {}

}  // namespace zavli
