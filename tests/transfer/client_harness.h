#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/ftp_client.h"
#include "tests/wsocket/socket_test_support.h"

namespace zavli::testing {

// A client for the transfer tests: it records what it displays, what it
// shows through OnDisplayFile and how its request ended, and opens the
// protected offset of a restarted transfer to the test.
class TestFtpClient : public TFtpClient {
 public:
  TestFtpClient() : TFtpClient(nullptr) {
    OnDisplay = [this](TObject*, std::string& Msg) { display.push_back(Msg); };
    OnRequestDone = [this](TObject*, TFtpRequest RqType, uint16_t Error) {
      ++doneCount;
      doneRequest = RqType;
      doneError = Error;
    };
  }

  void SetResumeAt(int64_t Offset) { FResumeAt = Offset; }
  int64_t ByteCount() const { return FByteCount; }
  bool Passive() const { return FPassive; }

  // Starts nothing; pumps the loop until the request has ended (and a little
  // longer, so that a second request-done event would be seen).
  bool WaitDone(uint64_t timeoutMs = 20000) {
    const bool ended = RunUntil([this] { return doneCount > 0; }, timeoutMs);
    RunFor(20);
    return ended;
  }

  // Every displayed line, one per line, for failure messages.
  std::string Transcript() const {
    std::string text;
    for (const auto& line : display) text += line + "\n";
    return text;
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& shown : display) n += shown == line;
    return n;
  }
  bool Shows(const std::string& prefix) const {
    for (const auto& shown : display) {
      if (shown.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::vector<std::string> display;
  int doneCount = 0;
  TFtpRequest doneRequest = ftpNone;
  uint16_t doneError = 0xFFFF;
};

// Bytes that differ at every position of a block boundary and include CR, LF
// and NUL, so that any conversion or reordering shows.
inline std::string PatternBytes(std::size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
    if (i % 97 == 0) bytes[i] = '\r';
    if (i % 89 == 0) bytes[i] = '\n';
  }
  return bytes;
}

}  // namespace zavli::testing
