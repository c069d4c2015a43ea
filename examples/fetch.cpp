// One asynchronous download on the library's own event loop: set the
// properties, start the request, run the loop; OnRequestDone, which comes
// exactly once, ends it.
//
//   fetch HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FILE
#include <cstdio>

#include <ftp/ftp_client.h>
#include <platform/loop/event_loop.h>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: fetch HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FILE\n");
    return 2;
  }
  zavli::TFtpClient ftp(nullptr);
  ftp.HostName = argv[1];
  ftp.Port = argv[2];
  ftp.UserName = argv[3];
  ftp.PassWord = argv[4];
  ftp.HostFileName = argv[5];
  ftp.SetLocalFileName(argv[6]);
  ftp.SetPassive(true);
  ftp.SetBinary(true);
  ftp.InactivityTimeout = 30;  // seconds with nothing happening before 426

  int status = 1;
  ftp.OnRequestDone = [&](zavli::TObject*, zavli::TFtpRequest, uint16_t error) {
    if (error == 0) {
      std::printf("%s\n", ftp.GetLastResponse().c_str());  // the transfer's 226
      status = 0;
    } else {
      std::fprintf(stderr, "fetch: failed with %u: %s\n", error, ftp.GetErrorMessage().c_str());
    }
    zavli::PostQuitMessage(0);
  };

  try {
    // Returns at once; the dialogue runs on the loop below.
    ftp.ReceiveAsync();
  } catch (const zavli::Exception& refused) {
    // Refused before it started (a property missing, say): no event follows.
    std::fprintf(stderr, "fetch: %s\n", refused.what());
    return 2;
  }
  zavli::EventLoop::Current().Run();
  return status;
}
