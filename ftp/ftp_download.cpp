// Downloads. Not built yet: the steps refuse to start.
#include "ftp/ftp_cli.h"

namespace zavli {

void TCustomFtpCli::ExecGetAsync() { DoGetAsync(ftpGetAsync); }

void TCustomFtpCli::ExecDirAsync() { DoGetAsync(ftpDirAsync); }

void TCustomFtpCli::ExecLsAsync() { DoGetAsync(ftpLsAsync); }

void TCustomFtpCli::DoGetAsync(TFtpRequest) { HandleError("RETR/LIST/NLST: downloads are not available yet"); }

void TCustomFtpCli::Next1GetAsync() {}

void TCustomFtpCli::Next2GetAsync() {}

void TCustomFtpCli::Next3GetAsync() {}

void TCustomFtpCli::DataSocketGetDataAvailable(TObject*, uint16_t) {}

void TCustomFtpCli::DataSocketGetSessionClosed(TObject*, uint16_t) {}

}  // namespace zavli
