// The blocking twins: each call starts its request and waits for its end,
// running the loop itself, for at most Timeout seconds without progress.
// Simpler to write than the events, for a program that has nothing else to
// do meanwhile.
//
//   blocking HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FILE
#include <cstdio>

#include <ftp/ftp_client.h>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: blocking HOST PORT USER PASSWORD REMOTE_FILE LOCAL_FILE\n");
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
  // A call that sees neither its end nor a data byte for this long aborts
  // the session and returns false with "426 Timeout".
  ftp.Timeout = 20;

  // Each returns true when its request ended without error; a refused one
  // returns false at once.
  if (!(ftp.Open() && ftp.User() && ftp.Pass() && ftp.TypeBinary() && ftp.Get())) {
    std::fprintf(stderr, "blocking: %d %s\n", ftp.GetStatusCode(), ftp.GetErrorMessage().c_str());
    ftp.Abort();
    return 1;
  }
  std::printf("%s\n", ftp.GetLastResponse().c_str());
  ftp.Quit();
  return 0;
}
