#pragma once

#include <string>

#include "tests/transfer/scripted_peer.h"

namespace zavli::testing {

// The server's side of a session with the tool as its binary tests start it
// (user "user", password "secret", passive, binary): 220, USER, PASS, CWD
// Dir, TYPE I and PASV answered, the data connection accepted and Command
// (the RETR or STOR line) taken. Returns the data connection.
inline int UpToTransfer(ScriptedPeer& s, const std::string& Dir, const std::string& Command) {
  s.Send("220 scripted\r\n");
  s.Expect("USER user");
  s.Send("331 password\r\n");
  s.Expect("PASS secret");
  s.Send("230 in\r\n");
  s.Expect("CWD " + Dir);
  s.Send("250 ok\r\n");
  s.Expect("TYPE I");
  s.Send("200 type\r\n");
  s.Expect("PASV");
  s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
  const int data = s.AcceptData();
  s.Expect(Command);
  return data;
}

}  // namespace zavli::testing
