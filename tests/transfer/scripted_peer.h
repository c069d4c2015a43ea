#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace zavli::testing {

// An FTP server written as a function: the script runs on a thread of its
// own against one client and plays the control connection line by line and
// any data connection byte by byte, so that a test can make exactly the
// order of events it needs (a reply before or after a close, a reset, a
// foreign or broken 227). Every wait is bounded; a script that meets the
// unexpected records a failure and stops. Loopback and ephemeral ports only:
// 127.0.0.1, or ::1 when that address is given (its data port too).
class ScriptedPeer {
 public:
  using Script = std::function<void(ScriptedPeer&)>;

  explicit ScriptedPeer(Script script, std::string address = "127.0.0.1");
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const { return port_; }
  // Waits for the script to end; the failures it met (empty when none).
  std::string Finish();
  std::vector<std::string> Lines();

  // --- For the script. ---
  void Send(const std::string& bytes);
  // The client's next line without its line end; it must start with prefix,
  // else a failure is recorded and the script is stopped.
  std::string Expect(const std::string& prefix);
  // Waits for the client to close the control connection; a line that comes
  // first, or a connection still open after the wait, is a failure.
  void ExpectClosed();
  // Closes the control connection while the script goes on (with data).
  void CloseControl();
  // The client's next session (a retry): the control connection in hand is
  // closed and the next one accepted, within WaitMs.
  void NextSession(int WaitMs = 5000);
  // Whether another client connects within WaitMs (it is not accepted).
  bool ClientComes(int WaitMs);
  // Plays 220, USER, PASS and TYPE (when the client sends TYPE).
  void Login();
  // A passive data port: listens and returns the "(h1,...,p2)" text for 227.
  // A backlog of 0 holds one connection not yet accepted and drops the SYN of
  // any further one, so that its connect takes a retry (about a second).
  std::string ListenForData(const std::string& host = "127,0,0,1", int backlog = 4);
  // The same for EPSV: listens and returns the port.
  int ListenForDataPort(int backlog = 4);
  int AcceptData();
  // Whether a data connection waits on the passive port now (no waiting).
  bool DataConnectionWaiting() const;
  // Connects to the address of a PORT line (or of an EPRT line naming ::1),
  // from the source address when one is given (another loopback address,
  // such as 127.0.0.2).
  int ConnectData(const std::string& portLine, const std::string& source = {});
  // A stranger from source reaches the address of a PORT line first: it
  // offers bytes of its own and reads until the client closes it. Returns
  // what it was given (a failure is recorded when it is never closed).
  std::string StrangerVisit(const std::string& portLine, const std::string& source);
  void SendData(int fd, const std::string& bytes);
  // A whole good transfer once its command has come: the first reply
  // (without line end), the bytes on the data connection, its close, 226,
  // and QUIT answered with 221.
  void DeliverAndQuit(int data, const std::string& firstReply, const std::string& bytes);
  // The same for an upload: the first reply, every byte until the client's
  // end, the close, 226 and QUIT answered with 221. Returns the bytes.
  std::string ReceiveAndQuit(int data, const std::string& firstReply);
  std::string ReadDataToEnd(int fd);
  void CloseData(int fd);
  void ResetData(int fd);
  void Pause(int ms);

  // --- TLS, as a server with the given certificate and key. ---
  // The control connection speaks TLS from here on (after a 234, or at once
  // for implicit TLS); Send and Expect go through it. With clientCaFile, a
  // client certificate from a CA of that file is demanded on the control
  // connection and on every data connection that shakes hands anew.
  void StartControlTls(const std::string& certFile, const std::string& keyFile, const std::string& clientCaFile = {});
  ssl_st* ControlTls() const { return controlTls_; }
  // A data connection's handshake; sessions of the control connection resume.
  ssl_st* AcceptDataTls(int fd);
  // The same for a client expected to refuse it: null (and the connection
  // closed) when the handshake fails, which is then no failure of the script.
  ssl_st* TryAcceptDataTls(int fd);
  void SendTlsData(ssl_st* tls, const std::string& bytes);
  // Everything up to the client's close_notify (a stream cut without it is a
  // failure).
  std::string ReadTlsDataToEnd(ssl_st* tls);
  // Ends a TLS data connection with close_notify, or cuts it without one.
  void EndTlsData(ssl_st* tls, int fd);
  void CutTlsData(ssl_st* tls, int fd);
  // A data connection's handshake that resumes no session, so that a client
  // certificate is asked for again.
  ssl_st* AcceptDataTlsAnew(int fd);
  // A whole transfer under TLS once its command has come: the first reply,
  // the data connection's handshake (resuming the control connection's
  // session, or anew), Bytes sent (a download) or every byte read (an
  // upload), close_notify both ways, 226, and QUIT answered with 221.
  struct TlsTransferSeen {
    std::string stored;      // what an upload sent
    bool resumed = false;    // the handshake resumed a session
    std::string clientName;  // of the client's certificate, if any
  };
  TlsTransferSeen TlsTransferAndQuit(int data, const std::string& firstReply, bool upload, const std::string& bytes,
                                     bool anew = false);
  // The data connection's session resumed one of the control connection.
  static bool TlsResumed(ssl_st* tls);
  // The common name of the certificate the client presented; empty for none.
  static std::string ClientName(ssl_st* tls);

 private:
  struct Stop {};
  void Fail(const std::string& why);

  std::string address_;
  int listen_ = -1;
  int dataListen_ = -1;
  int control_ = -1;
  int port_ = 0;
  std::string pending_;
  ssl_ctx_st* tlsContext_ = nullptr;
  ssl_st* controlTls_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string failures_;
  std::thread thread_;
};

}  // namespace zavli::testing
