// A directory listing over explicit TLS (AUTH TLS, then PBSZ 0 and PROT P):
// the log-in and the listing travel encrypted, and the server's certificate
// is verified against the host name, by the system's CA store or by the CA
// file given. The listing is received into a memory stream.
//
//   ftps_listing HOST PORT USER PASSWORD DIRECTORY [CA_FILE]
#include <cstdio>

#include <ftp/ftp_client.h>
#include <platform/loop/event_loop.h>
#include <platform/vcl/stream.h>

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: ftps_listing HOST PORT USER PASSWORD DIRECTORY [CA_FILE]\n");
    return 2;
  }
  zavli::TFtpClient ftp(nullptr);
  ftp.HostName = argv[1];
  ftp.Port = argv[2];
  ftp.UserName = argv[3];
  ftp.PassWord = argv[4];
  ftp.HostDirName = argv[5];
  ftp.SetPassive(true);
  ftp.TlsMode = zavli::ftpTlsExplicit;
  if (argc == 7) ftp.TlsCaFile = argv[6];
  ftp.InactivityTimeout = 30;

  // The caller's stream stays the caller's: the client never frees it.
  zavli::TMemoryStream listing;
  ftp.SetLocalStream(&listing);

  int status = 1;
  ftp.OnRequestDone = [&](zavli::TObject*, zavli::TFtpRequest, uint16_t error) {
    if (error == 0) {
      std::fwrite(listing.Bytes().data(), 1, listing.Bytes().size(), stdout);
      status = 0;
    } else {
      // A certificate that fails verification ends the request here too,
      // with its reason in ErrorMessage.
      std::fprintf(stderr, "ftps_listing: failed with %u: %s\n", error, ftp.GetErrorMessage().c_str());
    }
    zavli::PostQuitMessage(0);
  };
  try {
    // Log-in, CWD DIRECTORY, the data connection, LIST, QUIT.
    ftp.DirectoryAsync();
  } catch (const zavli::Exception& refused) {
    std::fprintf(stderr, "ftps_listing: %s\n", refused.what());
    return 2;
  }
  zavli::EventLoop::Current().Run();
  return status;
}
