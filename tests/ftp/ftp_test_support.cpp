/*
 * Lets a test drive an asynchronous FTP client from its own thread and look back at what it
 * reported. A test builds a recorder on a client, points the client at the loopback server and
 * starts a request. WaitDone then pumps the thread's loop until the recorder's handlers have
 * collected enough request-done entries.
 */
#include "tests/ftp/ftp_test_support.h"

#include "platform/loop/clock.h"
#include "platform/loop/event_loop.h"

namespace zavli::test {

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const uint64_t until = GetTickCount64() + static_cast<uint64_t>(timeoutMs);
  while (!done()) {
    // The deadline is looked at only after done() has failed, so a condition that already holds
    // succeeds even with a timeout of 0.
    if (GetTickCount64() > until) return false;
    EventLoop::Current().ProcessPending();
    Sleep(1);
  }
  return true;
}

// The handlers capture this, so the recorder must stay at its address while the client can raise
// events. OnError is left unset for a test to install.
ClientRecorder::ClientRecorder(TFtpClient& c) : client(c) {
  client.OnDisplay = [this](TObject*, std::string& msg) { displays.push_back(msg); };
  client.OnResponse = [this](TObject*) { responses.push_back(client.GetLastResponse()); };
  client.OnStateChange = [this](TObject*) { states.push_back(client.GetState()); };
  client.OnRequestDone = [this](TObject*, TFtpRequest type, uint16_t error) {
    dones.push_back({type, error, client.GetStatusCode(), client.GetLastResponse(), client.GetErrorMessage(),
                     client.GetState()});
  };
  client.OnSessionConnected = [this](TObject*, uint16_t error) { sessionConnected.push_back(error); };
  client.OnSessionClosed = [this](TObject*, uint16_t error) { sessionClosed.push_back(error); };
}

bool ClientRecorder::WaitDone(std::size_t count, int timeoutMs) {
  return PumpUntil([&] { return dones.size() >= count; }, timeoutMs);
}

std::string ClientRecorder::DisplayText() const {
  std::string text;
  for (const std::string& line : displays) text += line + "\n";
  return text;
}

void PointAt(TFtpClient& client, const std::string& port, const std::string& user, const std::string& password) {
  client.HostName = "127.0.0.1";
  client.Port = port;
  client.UserName = user;
  client.PassWord = password;
}

}  // namespace zavli::test
