#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"

namespace zavli::test {

// Pumps the calling thread's loop until done() holds; false on time-out.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Everything a client reports, recorded for assertions after the run. The
// request-done entries keep what the handler saw at delivery.
struct RequestDoneSeen {
  TFtpRequest type;
  uint16_t error;
  int32_t statusCode;
  std::string lastResponse;
  std::string errorMessage;
  TFtpState state;
};

class ClientRecorder {
 public:
  explicit ClientRecorder(TFtpClient& client);

  // Waits for the count-th request-done event.
  bool WaitDone(std::size_t count = 1, int timeoutMs = 5000);
  const RequestDoneSeen& LastDone() const { return dones.back(); }
  // Every display line, joined by newlines, for searching.
  std::string DisplayText() const;

  TFtpClient& client;
  std::vector<std::string> displays;
  std::vector<std::string> responses;
  std::vector<TFtpState> states;
  std::vector<RequestDoneSeen> dones;
  std::vector<uint16_t> sessionConnected;
  std::vector<uint16_t> sessionClosed;
  std::vector<std::string> errors;
};

// A client on the loopback scripted server: host 127.0.0.1 and its port.
void PointAt(TFtpClient& client, const std::string& port, const std::string& user = "alice",
             const std::string& password = "pw-secret");

}  // namespace zavli::test
