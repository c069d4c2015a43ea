#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/ftp_types.h"
#include "ftp/line_end_converter.h"
#include "ftp/rate_limiter.h"
#include "ftp/reply_parser.h"
#include "ftp/transfer_digest.h"
#include "platform/loop/message_window.h"
#include "platform/vcl/component.h"
#include "platform/vcl/stream.h"
#include "platform/wsocket/wsocket.h"

namespace zavli {

class TCustomFtpCli;
class TlsClientContext;
class TlsSessionStore;

// A continuation: a parameterless method of the client, called through the
// object (so a virtual step called this way still dispatches virtually).
// Unassigned is nullptr.
using TFtpNextProc = void (TCustomFtpCli::*)();

// The client's private messages to its own message window.
constexpr uint32_t WM_FTP_REQUEST_DONE = WM_USER + 1;  // 1025; LParam = error word
constexpr uint32_t WM_FTP_SENDDATA = WM_USER + 2;      // 1026; starts an active upload

// The asynchronous FTP client. Every request method ends in Async, checks its
// preconditions (a failure goes through HandleError: FtpException to the
// caller unless OnError is assigned), starts its work and returns at once; a
// request that has started ends with exactly one OnRequestDone, always posted
// through the message window, never raised inside the call that completed it.
// Everything runs on the thread and loop that created the client.
//
// The implementation is spread over files by concern:
//   ftp_component.cpp       construction, message window, states, completion
//   ftp_control.cpp         control connection, reply reader, command executor
//   ftp_commands.cpp        the single-command requests and the local abort
//   ftp_sequencer.cpp       the high-level requests and their step chain
//   ftp_data_connection.cpp PORT/PASV and taking over the data connection
//   ftp_download.cpp        RETR, LIST, NLST
//   ftp_upload.cpp          STOR, APPE
//   ftp_stats.cpp           progress and the statistics line
//   ftp_inactivity.cpp      the inactivity time-out, ending a request or its
//                           transfer at once
//   ftp_tls.cpp             TLS on the control and data connections
//   ftp_transfer_options.cpp the rate limit, line ends and digest of a
//                           transfer, and its local file's failures
//   ftp_modes.cpp           connection types, share and display modes, streams
class TCustomFtpCli : public TComponent {
 public:
  explicit TCustomFtpCli(TComponent* AOwner);
  ~TCustomFtpCli() override;
  const char* ClassName() const noexcept override { return "TCustomFtpCli"; }

  // --- Properties read and written directly. ---
  std::string HostName;
  std::string Port;       // a service name or a number; "ftp" after construction
  std::string LocalAddr;  // "0.0.0.0" after construction
  std::string UserName;
  std::string PassWord;
  std::string HostFileName;
  std::string HostDirName;
  std::string ProxyServer;
  bool DisplayFileFlag = false;
  TFtpOptions Options;  // [ftpAcceptLF] after construction
  // Seconds a running request may wait with nothing happening (no reply
  // byte, no data byte moved, no connection made) before it ends with 426
  // and "426 Timeout waiting for ..." naming what it waited for; 0 or less
  // waits for ever. Read whenever a wait starts or the timer looks.
  int32_t InactivityTimeout = 0;
  // TLS for the sessions opened from now on: ftpTlsExplicit sends AUTH TLS
  // after the greeting and ends the request with the server's code when it
  // refuses (before USER, so the password never travels unprotected), then
  // PBSZ 0 and PROT P after the log-in; ftpTlsImplicit speaks TLS from the
  // first byte, on port 990 while Port is "ftp". Every data connection is
  // then a TLS connection that resumes the control connection's session.
  // The certificate is always verified against the host asked for
  // (HostName, or ProxyServer through an FTP proxy).
  TFtpTlsMode TlsMode = ftpTlsNone;
  // Through SOCKS 4A and 5, the SOCKS server looks HostName up, on every
  // connection of the session, instead of the client (which then never
  // learns the server's address); SOCKS 4 can carry addresses only, so the
  // client still looks the name up there. False: the client looks the name
  // up and asks for its first address.
  bool SocksRemoteLookup = false;
  // A PEM file of the certificates to trust instead of the system's store
  // (empty: the system's store). Each is trusted as it stands, a server's own
  // certificate too; the host name and the dates are checked all the same.
  std::string TlsCaFile;
  // Whom an active data connection is accepted from (ftpActivePeerServer:
  // the control connection's peer; through SOCKS there is nothing to compare
  // and any is taken). Read when a connection comes.
  TFtpActivePeer ActivePeer = ftpActivePeerServer;
  // Bytes a second that a transfer moves at most, on average over any few
  // seconds, its first included; 0 or less: no limit. Downloads stop reading
  // the data connection and uploads stop feeding it while they are ahead,
  // and a timer of the loop goes on with them, so that progress, aborts and
  // the inactivity time-out keep working (a transfer held back is not
  // inactive). Read when a transfer starts.
  int64_t MaxRate = 0;
  // In ASCII mode (Binary false), the local file keeps the local line ends:
  // a download turns CR LF into LF (a lone CR stays), an upload turns LF into
  // CR LF (a CR LF already there stays one), across every block. The byte
  // counts stay those of the data connection. False: the bytes pass as they
  // are, whatever the type. Read when a transfer starts.
  bool ConvertLineEnds = false;
  // The digest to compute of the local file's bytes while a RETR, STOR or
  // APPE streams them, read when it starts: the bytes written by a download
  // (after any line-end conversion), the bytes read by an upload; a transfer
  // that restarts at an offset reads the part of the local file before it
  // once, when it opens the file. ftpDigestNone: none.
  TFtpDigestAlgorithm DigestAlgorithm = ftpDigestNone;
  // The client certificate presented when the server asks for one, on the
  // control connection and on every data connection: a PEM file of the
  // certificate and any intermediates after it, and a PEM file of its
  // unencrypted key (empty: the key in TlsClientCertFile). Empty: none.
  std::string TlsClientCertFile;
  std::string TlsClientKeyFile;
  // The public keys the server may have, in curl's form ("sha256//BASE64",
  // ';' between several): on every connection, besides the verification
  // above, its key must be one of them, else the connection is refused as
  // a certificate is (20102, "Certificate refused: public key not pinned").
  // Empty: no pins.
  std::string TlsPinnedKeys;

  // --- Properties with accessors. ---
  const std::string& GetLocalFileName() const { return FLocalFileName; }
  void SetLocalFileName(const std::string& value);
  bool GetBinary() const;
  void SetBinary(bool value);
  const std::string& GetErrorMessage() const { return FErrorMessage; }
  TFtpShareMode GetShareMode() const;
  void SetShareMode(TFtpShareMode value);
  TFtpConnectionType GetConnectionType() const;
  void SetConnectionType(TFtpConnectionType value);
  const std::string& GetProxyPort() const { return FProxyPort; }
  void SetProxyPort(const std::string& value) { FProxyPort = value; }
  const std::string& GetSocksServer() const;
  void SetSocksServer(const std::string& value);
  const std::string& GetSocksPort() const;
  void SetSocksPort(const std::string& value);
  const std::string& GetSocksUserCode() const;
  void SetSocksUserCode(const std::string& value);
  const std::string& GetSocksPassword() const;
  void SetSocksPassword(const std::string& value);
  // No reader: the data-connection set-up reads FPassive.
  void SetPassive(bool value);
  TFtpDisplayFileMode GetDisplayFileMode() const;
  void SetDisplayFileMode(TFtpDisplayFileMode value);
  TStream* GetLocalStream() const { return FLocalStream; }
  // A stream supplied by the caller stays the caller's: it is never freed here.
  // An upload reads it from where it stands (from ResumeAt when that is set);
  // a TFileStream of a regular file is checked as a file the client opened
  // itself is ("426 Local file shrank during the upload").
  void SetLocalStream(TStream* value);

  // --- Read-only results. ---
  int32_t GetStatusCode() const { return FStatusCode; }
  const std::string& GetLastResponse() const { return FLastResponse; }
  int64_t GetRemoteFileSize() const { return FRemoteFileSize; }
  const std::string& GetReplyDirectory() const { return FReplyDirectory; }
  TFtpState GetState() const { return FClientState; }
  TFtpRequest GetRequestType() const { return FRequestType; }
  // The size the server announced for the download in progress or last
  // made ("(N bytes)" in its 150 or 125 reply); -1 when it announced none.
  int64_t GetAnnouncedSize() const { return FAnnouncedSize; }
  // The address of the last active data connection turned away as not the
  // server's since the latest Port step; empty when none was.
  const std::string& GetRefusedDataPeer() const { return FRefusedDataPeer; }
  // The DigestAlgorithm value of the local file's bytes, in lower-case
  // hexadecimal, once the last RETR, STOR or APPE has completed without
  // error; empty while one runs, after one that failed, or without a digest.
  const std::string& GetLocalDigest() const { return FLocalDigest; }
  // Bytes moved on the data connection by the transfer in progress or last
  // made, not counting where it resumed (the statistics line's count).
  int64_t GetByteCount() const { return FByteCount; }
  // The step of a high-level request that ran last: after a failure, the
  // one that failed (ftpFctRest for a REST the server refused).
  TFtpFct GetCurrentFct() const { return FCurrentFct; }
  // What ended the last request: ftpFailureNone when it succeeded. Set when
  // its request-done event is posted.
  TFtpFailure GetFailure() const { return FFailure; }
  // Where the next restarted transfer starts (REST), for a caller that
  // keeps the offset itself (ftpNoAutoResumeAt in Options); set back to 0
  // whenever a transfer ends or its start is refused.
  int64_t GetResumeAt() const { return FResumeAt; }
  void SetResumeAt(int64_t value) { FResumeAt = value; }
  // The control socket is not closed (differs from FConnected, which becomes
  // true only once the TCP connect has succeeded).
  bool GetConnected() const;
  // The address (dotted IPv4 or IPv6 text) that the control connection of the
  // latest session reached: the server's, or the FTP proxy's; through SOCKS
  // the one the SOCKS server was asked for. Empty until a connection was
  // made, and when the SOCKS server looked the name up itself. Kept after the
  // session has ended, until the next one opens.
  const std::string& GetServerAddress() const { return FServerAddress; }
  // The TLS of the latest session so far (TFtpSessionTls), kept likewise.
  const TFtpSessionTls& GetSessionTls() const { return FSessionTls; }

  // --- Events, raised on the client's thread only when assigned. ---
  TFtpDisplay OnDisplay;
  TFtpDisplay OnDisplayFile;
  TFtpDisplay OnError;
  TFtpCommand OnCommand;
  TNotifyEvent OnResponse;
  TSessionConnected OnSessionConnected;
  TSessionClosed OnSessionClosed;
  TNotifyEvent OnStateChange;
  TFtpRequestDone OnRequestDone;
  TFtpProgress OnProgress;
  TFtpReadyToTransmit OnReadyToTransmit;
  TBgExceptionEvent OnBgException;

  // --- Requests: call from the client's thread, from anywhere but inside the
  // client's own destructor. ---
  virtual void OpenAsync();
  virtual void UserAsync();
  virtual void PassAsync();
  virtual void ConnectAsync();
  virtual void QuitAsync();
  virtual void AbortAsync();
  virtual void GetAsync();
  virtual void ExecGetAsync();
  virtual void ReceiveAsync();
  virtual void PutAsync();
  virtual void ExecPutAsync();
  virtual void TransmitAsync();
  virtual void AppendAsync();
  virtual void ExecAppendAsync();
  virtual void AppendFileAsync();
  virtual void ExecDirAsync();
  virtual void DirAsync();
  virtual void ExecLsAsync();
  virtual void LsAsync();
  virtual void TypeSetAsync();
  virtual void TypeBinaryAsync();
  virtual void TypeAsciiAsync();
  virtual void PwdAsync();
  virtual void CwdAsync();
  virtual void CDupAsync();
  virtual void DirectoryAsync();
  virtual void ListAsync();
  virtual void SystAsync();
  virtual void SystemAsync();
  virtual void SizeAsync();
  virtual void FileSizeAsync();
  virtual void MkdAsync();
  virtual void MkdirAsync();
  virtual void RmdAsync();
  virtual void RmdirAsync();
  virtual void DeleAsync();
  virtual void DeleteAsync();
  virtual void RenFromAsync();
  virtual void RenToAsync();
  virtual void RenAsync();
  virtual void RenameAsync();
  virtual void QuoteAsync();
  virtual void DoQuoteAsync();
  virtual void AbortXferAsync();
  virtual void RestAsync();
  virtual void RestGetAsync();
  virtual void RestartGetAsync();
  virtual void RestPutAsync();
  virtual void RestartPutAsync();
  // The Port step: PASV, or a listening data socket and PORT.
  virtual void PortAsync();
  // Ends the request in progress at once, as AbortAsync tears the session
  // down, but with one request-done event carrying 426 and Reason (which
  // starts with "426 "), also shown as a "! " line. False, and nothing done,
  // when no request is waiting. From the client's thread, outside its events.
  bool AbortRequest(const std::string& Reason);
  // Stops the transfer in progress and keeps the session: its data
  // connection is reset, dropping what it still holds for the server, with
  // one "! Abort requested" line, and the transfer ends through its usual
  // path once the server has answered (426 "Transfer aborted" for an upload
  // the server calls complete, as an abort from OnProgress ends it; the
  // server's code otherwise). False, and nothing done, when no transfer's
  // data connection is open. From the client's thread, outside its events.
  bool StopTransfer();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // --- Overridable operations (the request methods above follow these in the
  // client's slot order). ---
  virtual void SendCommand(const std::string& Cmd);
  virtual void TriggerDisplay(const std::string& Msg);
  virtual void TriggerReadyToTransmit(bool& bCancel);
  virtual void TriggerDisplayFile(const std::string& Msg);
  virtual void TriggerError(const std::string& Msg);
  // Called at the start of every data event of a transfer; false stops it.
  virtual bool Progress();
  virtual void TransfertStats();
  virtual void WndProc(TMessage& Msg);
  virtual HWND FtpCliAllocateHWnd(TWndMethod Method);
  virtual void FtpCliDeallocateHWnd(HWND WHandle);
  virtual void HandleBackGroundException(Exception& E);

  // --- Component core. ---
  void WMFtpRequestDone(TMessage& Msg);
  void WMFtpSendData(TMessage& Msg);
  void StateChange(TFtpState NewState);
  void TriggerStateChange();
  // Ends the current command once; later calls for the same command do
  // nothing. Hands over to FDoneAsync on success inside a high-level request.
  void TriggerRequestDone(uint16_t Error);
  void HandleError(const std::string& Msg);
  // Says where the failure that is about to end the current request came
  // from; the first said counts, and nothing once the request has ended. A
  // failure nobody names is a refused reply.
  void NoteFailure(TFtpFailure Kind);
  bool CheckReady();
  void SetErrorMessage();
  void DestroyLocalStream();
  // Unbinds the handlers of a connection and of a transfer over it, so that
  // nothing it raises from here on reaches this object.
  static void DetachTransferHandlers(TWSocket* Socket);
  // The 16-bit error word of a result: 0 only for success, so that a value
  // the word cannot hold (a negative one, or 65536 and above) ends the
  // request with 500 instead of slipping through as 0 or another code.
  static uint16_t ErrorWord(int32_t Result);
  // "<text of the error> (Winsock error #<number>)", the form in which every
  // socket failure is told.
  static std::string WinsockFailureText(int Error);

  // --- Control connection. ---
  void ExecAsync(TFtpRequest RqType, const std::string& Cmd, std::initializer_list<uint16_t> OkResponses,
                 TFtpNextProc AfterReply);
  void NextExecAsync();
  void ExtractMoreResults();
  void DisplayLastResponse();
  void ControlSocketDnsLookupDone(TObject* Sender, uint16_t Error);
  // Connects the control socket to the first of Targets that answers (through
  // SOCKS: asks for the first).
  void ConnectControlSocket(const std::vector<std::string>& Targets);
  // Through SOCKS 4A and 5 with SocksRemoteLookup, a HostName that is no
  // address goes to the SOCKS server as the name.
  bool SocksServerLooksUpHostName() const;
  void ControlSocketSessionConnected(TObject* Sender, uint16_t Error);
  void ControlSocketDataAvailable(TObject* Sender, uint16_t Error);
  void ControlSocketSessionClosed(TObject* Sender, uint16_t Error);
  void DoneQuitAsync();
  // Interprets the reply line in FLastResponse by the state; false when the
  // reader must stop (the connection was closed on a refused greeting or a
  // line that is no reply).
  bool InterpretReplyLine(uint16_t Error);
  // A failure found here rather than replied by the server: FLastResponse :=
  // "500 " + Text, StatusCode and the result 500, and the first error kept.
  void RecordLocalFailure(const std::string& Text);
  // Ends an ABOR, STAT or QUIT that was shown but could not be sent.
  void CompleteWhileDown(const std::string& Cmd);
  // Counts a cut of the reader against the bounds of a reply; past them,
  // while a request waits, ends it (FailOnUnusableReply) and returns false.
  bool ReplyWithinBounds(ReplyCut Cut, std::size_t Consumed);
  // The server answered outside the protocol (a code that is none, a reply
  // without end): the request ends with 500 and Text, and the session with it.
  void FailOnUnusableReply(const std::string& Text);

  // --- High-level sequencer. ---
  void HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts);
  void DoHighLevelAsync();
  // Starts one step; a step that refuses to start ends the whole sequence.
  void StartHighLevelStep(TFtpNextProc Step);
  void EndRefusedSequence(const std::string& Text);

  // --- Data connection. ---
  // Connects the data socket to the port of the last 227 (or 229) reply, on
  // the server's address; false when that failed and the request has already
  // been ended with FailureCode.
  bool PassiveConnect(bool ForUpload, int FailureCode);
  void DataSocketGetSessionAvailable(TObject* Sender, uint16_t Error);
  void DataSocketPutSessionAvailable(TObject* Sender, uint16_t Error);
  void DataSocketGetSessionConnected(TObject* Sender, uint16_t Error);
  void DataSocketPutSessionConnected(TObject* Sender, uint16_t Error);
  // Shared by the steps above: end the transfer step with Code and a
  // LastResponse of Code, a blank and Text; a passive connect that failed
  // (always 550); install the direction's handlers on the data connection.
  void EndDataStep(int Code, const std::string& Text, TFtpFailure Kind);
  void FailDataStep(int Code, const std::string& Response, TFtpFailure Kind);
  // The end of a transfer whose closing reply and data close have both come:
  // statistics, then the close's error word, or LocalFailure with its text
  // when the local file failed, or 426 with CutShortText (when not empty)
  // when the transfer is known not to have moved all its bytes.
  void CompleteTransfer(int LocalFailure, const std::string& LocalText, const std::string& CutShortText);
  void DataConnectFailed(uint16_t Error);
  void InstallGetHandlers();
  void InstallPutHandlers(bool Accepted);
  // Takes the accepted connection over; false when none was: the step has
  // been ended, or a stranger was turned away and the listener waits on.
  bool TakeAcceptedConnection(bool ForUpload);
  // True when an accepted data connection comes from the server's address;
  // otherwise it is closed at once, with one "! " line, and false.
  bool AcceptedFromServer(TSocket Handle);
  // The server was reached over IPv6: the data connection is set up with
  // EPSV and EPRT (RFC 2428) instead of PASV and PORT.
  bool ExtendedDataCommands() const;
  // Where a passive data connection goes: the server's address, or its name
  // when only the SOCKS server knows the address.
  const std::string& DataHost() const;
  void AfterEpsvOfUnknownFamily();
  void DataSocketEarlySessionAvailable(TObject* Sender, uint16_t Error);
  // Takes over a connection accepted before the transfer step, if any.
  void AdoptEarlyDataConnection(bool ForUpload);
  // Closes a connection accepted early that no transfer step took over.
  void DropEarlyDataConnection();

  // --- Download. ---
  void DoGetAsync(TFtpRequest RqType);
  void EndRefusedTransfer();
  void Next1GetAsync();
  void Next2GetAsync();
  void Next3GetAsync();
  void DataSocketGetDataAvailable(TObject* Sender, uint16_t Error);
  void DataSocketGetSessionClosed(TObject* Sender, uint16_t Error);
  // Hands the received chunk to OnDisplayFile as the display-file mode says.
  void DisplayFileChunk(const char* Data, int Count);

  // --- Inactivity. ---
  // A request waits for the network in these states only.
  bool RequestWaiting() const;
  // Arms the timer when a wait starts, stops it when none runs; from
  // StateChange.
  void WatchInactivity();
  // Something happened on a connection of the request: the wait goes on.
  void NoteActivity();
  void InactivityTimerFired();
  // What the request waits for now, for the time-out's text.
  std::string AwaitedText() const;
  // The teardown behind AbortRequest and the time-out.
  void EndRequestNow(const std::string& Text, TFtpFailure Kind);

  // --- Upload. ---
  void DoPutAppendAsync();
  void Next1PutAsync();
  void Next2PutAsync();
  void Next3PutAsync();
  void DataSocketPutDataSent(TObject* Sender, uint16_t Error);
  void DataSocketPutSessionClosed(TObject* Sender, uint16_t Error);
  void DataSocketPutDataAvailable(TObject* Sender, uint16_t Error);
  // Ends an upload whose file reached its end before the size it had when it
  // was opened (it shrank while it was sent); false when it did not.
  bool UploadFileShrank();

  // --- Rate limit, line ends, digest and local failures of a transfer
  // (ftp_transfer_options.cpp). ---
  // Sets up what MaxRate, ConvertLineEnds and DigestAlgorithm (when Digest)
  // ask of the transfer starting.
  void StartTransferOptions(bool Upload, bool Digest);
  // The bytes a download may read now, at most Wanted; 0 after it has paused
  // the data connection until the rate allows more.
  int ReceiveAllowance(int Wanted);
  // The same for an upload's next block, which a timer then sends.
  int64_t SendAllowance(int64_t Wanted);
  void RateTimerFired();
  void StopRateTimer();
  // A block as it goes on: its line ends converted when ConvertLineEnds
  // applies to the transfer, else the block itself.
  std::string_view LineEndsOf(const char* Data, std::size_t Size) {
    return FConvertingLineEnds ? FLineEnds.Convert(Data, Size) : std::string_view(Data, Size);
  }
  // Digests the part of the local stream before FResumeAt, reading it from
  // the start, and leaves the stream at FResumeAt. FillHole: a download that
  // restarts past the end of its file writes after a hole, which reads as
  // zeros.
  void DigestResumedPart(bool FillHole);
  // A local file failed: shown once as Note, and the transfer ends with
  // Code, "Code What: reason" as its error text, whatever the server says.
  void NoteLocalFailure(const std::string& Note, int Code, const std::string& What, const Exception& E);
  // The end of a transfer that met such a failure: its code and text
  // become the result; false when it met none.
  bool EndWithLocalFailure();
  // ": " and the cause of a local file's failure in the system's words.
  static std::string LocalFailureReason(const Exception& E);

  // --- TLS. ---
  // The context of the TLS settings and a new session store for the
  // connection about to open; false when a file or the pins cannot be used
  // (the request has then ended with 20105).
  bool PrepareTls();
  // The port the control connection goes to: implicit TLS moves "ftp" to 990.
  std::string ControlPort(const std::string& Configured) const;
  // The name the server's certificate must carry.
  const std::string& TlsPeerName() const;
  // The control connection speaks TLS: so do the data connections, and the
  // log-in is followed by PBSZ and PROT.
  bool SessionTls() const;
  void RequestAuthTls();
  void AfterAuthTls();
  // A command of the TLS set-up (AUTH TLS, PBSZ 0, PROT P) was refused: the
  // server's code stays the result, the text says which command it refused.
  void TlsCommandRefused(const std::string& Command);
  void StartControlTls();
  void ControlSocketTlsDone(TObject* Sender, uint16_t Error);
  // After USER or PASS: PBSZ 0, PROT P, then the end of the request.
  void AfterLoginReply();
  void AfterPbszReply();
  void AfterProtReply();
  // Starts the data connection's handshake once it is connected and the
  // transfer command has been accepted, not before: a server may drop a
  // handshake that comes before it has taken the command.
  void StartDataTlsWhenReady();
  void StartDataTls();
  // Called when a download's data connection has something to read: true
  // when it came before the handshake (which then starts, to fail on it), so
  // that nothing of it is read as data.
  bool DataBeforeTls();
  void DataSocketTlsDone(TObject* Sender, uint16_t Error);
  // The result of a transfer whose closing reply refused it: the server's
  // code, or the TLS failure that ended the data connection before it came
  // (DataClosed), with its text.
  int32_t RefusedTransferResult(bool DataClosed);
  // The text of a socket's failure word: the TLS failure as the socket tells
  // it, else the Winsock text.
  static std::string SocketFailureText(const TWSocket* Socket, int Error);
  // Sends the next command of the request in progress, checked like every
  // command's reply.
  void ContinueRequest(const std::string& Cmd, std::initializer_list<uint16_t> OkResponses, TFtpNextProc AfterReply);
  void SetOkResponses(std::initializer_list<uint16_t> OkResponses);

  // --- Fields, in the client's declaration order. Counters and offsets are
  // 64-bit so that files of 2 GiB and more keep their true sizes; tick counts
  // come from the 64-bit monotonic clock. ---
  HWND FWindowHandle = 0;
  std::string FLocalFileName;
  // The server's (or proxy's) address as text, dotted IPv4 or IPv6: the
  // first of the name's lookup, then the one that answered the connect.
  std::string FResolvedAddr;
  char FTypeLetter = 'I';
  uint16_t FShareMode = 0x10;
  TFtpDisplayFileMode FDisplayFileMode = ftpLineByLine;
  TFtpConnectionType FConnectionType = ftpDirect;
  std::string FProxyPort;
  bool FAppendFlag = false;
  TWSocket* FControlSocket = nullptr;
  TWSocket* FDataSocket = nullptr;
  uint64_t FStartTime = 0;
  uint64_t FStopTime = 0;
  TFtpState FClientState = ftpReady;
  int32_t FStatusCode = 0;
  int32_t FRequestResult = 0;
  TFtpFctSet FPendingFcts;
  TFtpFct FCurrentFct = ftpFctNone;
  int32_t FHighLevelResult = 0;
  bool FHighLevelFlag = false;
  TStream* FLocalStream = nullptr;
  TFtpRequest FRequestType = ftpNone;
  bool FRequestDoneFlag = false;
  char FReceiveBuffer[4096] = {};
  int32_t FReceiveLen = 0;
  std::string FLastResponse;
  std::string FLastResponseSave;
  std::string FPasvReply;
  int32_t FStatusCodeSave = -1;
  std::string FErrorMessage;
  uint16_t FDataCloseError = 0;
  std::string FDataVerb;
  bool FConnected = false;
  char FSendBuffer[1460] = {};
  int64_t FByteCount = 0;
  int64_t FRemoteFileSize = 0;
  std::string FReplyDirectory;
  int64_t FResumeAt = 0;
  TFtpNextProc FNext = nullptr;
  TFtpNextProc FAfterReply = nullptr;
  int32_t FOkResponses[16] = {};
  TFtpNextProc FDoneAsync = nullptr;
  bool FFinalReplyFlag = false;
  bool FGetClosedFlag = false;
  bool FPutClosedFlag = false;
  bool FPassive = false;
  bool FEndOfFileFlag = false;
  bool FPutReplyFlag = false;
  bool FPutConnectedFlag = false;
  bool FExternalStream = false;

  // --- State of the reader and the sequencer beyond the fields above. ---
  // The reader is dropping the rest of a line that outgrew the buffer.
  bool FDroppingLineRest = false;
  // What the reply being read has taken so far; it starts again after every
  // final line.
  ReplyExtent FReplyExtent;
  // The single command in progress has had its final reply checked, so a
  // close that follows (QUIT's, a refused greeting's) keeps its result.
  bool FReplyChecked = false;
  // Every refusal of HandleError, counted so that the sequencer can tell that
  // a step refused to start even when OnError took the text.
  uint32_t FRefusalCount = 0;
  std::string FLastRefusal;
  // The local file failed (a write of a download, a read of an upload): the
  // transfer then fails even when the server's reply and the data close are
  // clean, because the server cannot know the file is incomplete.
  bool FLocalFileError = false;
  // The application stopped the transfer from OnProgress. The server then
  // sees an ordinary end of the data (an upload's close) or answers as it
  // likes, so its 226 does not make the transfer complete.
  bool FTransferAborted = false;
  // A server may connect to the listening data port as soon as it has the
  // PORT command, before the transfer command is sent; that connection is
  // accepted at once and waits here until the transfer step takes it over.
  TSocket FEarlyDataHandle = INVALID_SOCKET;
  std::string FRefusedDataPeer;
  // The inactivity timer of the loop (0 when none is armed) and the moment
  // something last happened while a request waited.
  uint64_t FInactivityTimer = 0;
  uint64_t FLastActivity = 0;
  // The verb of the last command sent, for a time-out waiting for its reply.
  std::string FLastVerb;
  int64_t FAnnouncedSize = -1;
  // What ended the last request, and what the one in progress has been
  // told so far (NoteFailure).
  TFtpFailure FFailure = ftpFailureNone;
  TFtpFailure FPendingFailure = ftpFailureNone;
  // TLS: the context (rebuilt when the TLS settings change), the sessions of the
  // control connection for its data connections to resume, and whether the
  // transfer in progress has had its 1xx reply and started its handshake.
  std::shared_ptr<TlsClientContext> FTlsContext;
  std::shared_ptr<TlsSessionStore> FTlsStore;
  bool FDataReplied = false;
  bool FDataTlsStarted = false;
  // The transfer's rate limit, with the timer (0 when none is armed) that
  // resumes it, and whether it is an upload's.
  RateLimiter FRateLimiter;
  uint64_t FRateTimer = 0;
  bool FRateUpload = false;
  // ASCII line ends converted in this transfer, and the digest of its local
  // bytes with the last one's value.
  bool FConvertingLineEnds = false;
  LineEndConverter FLineEnds;
  TransferDigest FDigest;
  std::string FLocalDigest;
  // What an upload reads of its file, against the size the file had when it
  // was opened (-1: not a file of ours with a size).
  int64_t FLocalBytesRead = 0;
  int64_t FLocalFileSize = -1;
  // Where in the file the upload began to read.
  int64_t FLocalReadFrom = 0;
  // The code and text of a local file's failure (FLocalFileError).
  int32_t FLocalFailureCode = 0;
  std::string FLocalFailureText;
  // The passive data connection of the transfer was asked for with EPSV.
  bool FExtendedPassive = false;
  // What the latest session reached: its address and its TLS.
  std::string FServerAddress;
  TFtpSessionTls FSessionTls;
};

}  // namespace zavli
