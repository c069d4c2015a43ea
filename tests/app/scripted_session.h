#pragma once

#include <string>

#include "tests/transfer/scripted_peer.h"

namespace zavli::testing {

// The server's side of a session with the tool as its binary tests start it
// (user "user", password "secret"): 220, USER and its 331 answered, and the
// PASS line taken, for the script to answer.
inline void UpToPassword(ScriptedPeer& s, const std::string& Password = "secret") {
  s.Send("220 scripted\r\n");
  s.Expect("USER user");
  s.Send("331 password\r\n");
  s.Expect("PASS " + Password);
}

// Then 230, CWD Dir and TYPE Type answered.
inline void UpToDataSetUp(ScriptedPeer& s, const std::string& Dir, const std::string& Type = "I") {
  UpToPassword(s);
  s.Send("230 in\r\n");
  s.Expect("CWD " + Dir);
  s.Send("250 ok\r\n");
  s.Expect("TYPE " + Type);
  s.Send("200 type\r\n");
}

// A passive binary session: up to TYPE I as above, PASV answered, the data
// connection accepted and Command (the RETR or STOR line) taken. Returns the
// data connection.
inline int UpToTransfer(ScriptedPeer& s, const std::string& Dir, const std::string& Command) {
  UpToDataSetUp(s, Dir);
  s.Expect("PASV");
  s.Send("227 Entering Passive Mode " + s.ListenForData() + "\r\n");
  const int data = s.AcceptData();
  s.Expect(Command);
  return data;
}

}  // namespace zavli::testing
