// Uploads: STOR and APPE. The local stream is pumped in blocks of 1460 bytes,
// one block per OnDataSent, once both the data connection is up and the
// server has accepted the command. An upload is complete once both the
// closing reply and the close of the data connection have come.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "ftp/ftp_cli.h"
#include "ftp/reply_parser.h"
#include "platform/loop/clock.h"
#include "platform/vcl/file_stream.h"

namespace zavli {

namespace {

// Bytes the server sends on an active upload's connection are read and
// dropped in pieces of this size.
constexpr int kDropChunk = 2048;

// The size of the regular file the upload reads, whether it opened it
// itself or the caller handed it over as a TFileStream; -1 for anything else
// (a FIFO, a device, a stream of the caller's own kind), whose end cannot be
// known.
int64_t OpenedFileSize(TStream* Stream) {
  const auto* file = dynamic_cast<TFileStream*>(Stream);
  if (file == nullptr) return -1;
  struct stat info {};
  if (::fstat(file->Handle(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

}  // namespace

void TCustomFtpCli::ExecPutAsync() {
  FAppendFlag = false;
  FRequestType = ftpPutAsync;
  DoPutAppendAsync();
}

void TCustomFtpCli::ExecAppendAsync() {
  FAppendFlag = true;
  FRequestType = ftpAppendAsync;
  DoPutAppendAsync();
}

void TCustomFtpCli::DoPutAppendAsync() {
  if (!FConnected) {
    HandleError("STOR/APPE: not connected");
    return;
  }
  const bool callerStream = FExternalStream && FLocalStream != nullptr;
  if (!callerStream && FLocalFileName.empty()) {
    HandleError("LocalFileName empty");
    return;
  }
  FFinalReplyFlag = false;
  FPutClosedFlag = false;
  FRequestDoneFlag = false;
  FPutConnectedFlag = false;
  FPutReplyFlag = false;
  FStartTime = 0;
  FByteCount = 0;
  FAnnouncedSize = -1;
  FDataCloseError = 0;
  FLocalFileError = false;
  FTransferAborted = false;
  FDataReplied = false;
  FDataTlsStarted = false;
  StartTransferOptions(true, true);

  bool cancel = false;
  TriggerReadyToTransmit(cancel);
  if (cancel) {
    FErrorMessage = "426 Transmit cancelled by application";
    FStatusCode = 426;
    TriggerDisplay("! " + FErrorMessage);
    FRequestResult = 426;
    NoteFailure(ftpFailureAborted);
    TriggerRequestDone(426);
    return;
  }

  FDataSocket->OnSessionAvailable = [this](TObject* S, uint16_t E) { DataSocketPutSessionAvailable(S, E); };
  try {
    DestroyLocalStream();
    if (FLocalStream == nullptr) FLocalStream = new TFileStream(FLocalFileName, fmOpenRead | FShareMode);
    FEndOfFileFlag = false;
    // Known now, so that a file that shrinks while it is sent is told from
    // one that was sent whole.
    FLocalFileSize = OpenedFileSize(FLocalStream);
    if (FResumeAt > 0) {
      if (FDigest.Active()) {
        DigestResumedPart(false);
      } else {
        FLocalStream->Seek(FResumeAt, TSeekOrigin::soBeginning);
      }
    }
    // A caller's file is read from where it stands, which the end is
    // measured from.
    FLocalReadFrom = FLocalFileSize >= 0 ? FLocalStream->Position() : FResumeAt;
  } catch (const Exception& E) {
    FErrorMessage = "426 Unable to open local file " + FLocalFileName + LocalFailureReason(E);
    FStatusCode = 426;
    TriggerDisplay("! " + FErrorMessage);
    FDataSocket->Close();
    DestroyLocalStream();
    FRequestResult = 426;
    NoteFailure(ftpFailureLocal);
    TriggerRequestDone(426);
    return;
  }

  // In passive mode the command goes out once the data connection is up
  // (DataSocketPutSessionConnected); if it cannot be made, nothing is sent.
  if (FPassive) {
    // The request is under way while the connect is made: nothing else may
    // start, and a blocking wait goes on. A line the server sends meanwhile
    // answers no command of ours and is only shown.
    StateChange(ftpWaitingResponse);
    FNext = &TCustomFtpCli::DisplayLastResponse;
    PassiveConnect(true, 426);
    return;
  }
  AdoptEarlyDataConnection(true);
  if (FRequestDoneFlag) return;  // taking it over failed and ended the step
  StateChange(ftpWaitingResponse);
  FNext = &TCustomFtpCli::Next1PutAsync;
  SendCommand((FAppendFlag ? "APPE " : "STOR ") + HostFileName);
}

void TCustomFtpCli::Next1PutAsync() {
  DisplayLastResponse();
  FStatusCode = LeadingReplyCode(FLastResponse);
  if (FStatusCode == 150 || FStatusCode == 125) {
    FPutReplyFlag = true;
    // Under TLS the handshake goes first; the blocks handed over meanwhile
    // wait for it in the socket.
    FDataReplied = true;
    StartDataTlsWhenReady();
    if (FPassive) {
      FDataSocket->OnDataSent = [this](TObject* S, uint16_t E) { DataSocketPutDataSent(S, E); };
      DataSocketPutDataSent(FDataSocket, 0);
    } else if (FPutConnectedFlag && FStartTime == 0) {
      // Sending starts from a fresh dispatch of the loop; the accept handler
      // posts this instead when the connection comes after the reply.
      PostMessage(FWindowHandle, WM_FTP_SENDDATA, 0, 0);
    }
    FNext = &TCustomFtpCli::Next2PutAsync;
    return;
  }
  EndRefusedTransfer();
}

void TCustomFtpCli::WMFtpSendData(TMessage&) {
  FStartTime = GetTickCount64();
  DataSocketPutDataSent(FDataSocket, 0);
}

void TCustomFtpCli::DataSocketPutDataSent(TObject*, uint16_t Error) {
  NoteActivity();
  if (FLocalStream == nullptr) return;
  if (!Progress()) return;
  if (FLocalStream == nullptr) return;
  if (Error != 0) {
    TriggerDisplay("! Error #" + std::to_string(Error) + " sending data");
    FDataSocket->Close();
    return;
  }
  if (FEndOfFileFlag || !FPutReplyFlag || !FPutConnectedFlag) return;
  int64_t wanted = sizeof FSendBuffer;
  if (FRateLimiter.Limited() && (wanted = SendAllowance(wanted)) == 0) return;
  int64_t count = 0;
  try {
    count = FLocalStream->Read(FSendBuffer, wanted);
  } catch (const Exception& E) {
    NoteLocalFailure("! Error reading file", 426, "Error reading local file", E);
    FDataSocket->Close();
    return;
  }
  if (count > 0) {
    FLocalBytesRead += count;
    if (FDigest.Active()) FDigest.Update(FSendBuffer, static_cast<std::size_t>(count));
    const std::string_view wire = LineEndsOf(FSendBuffer, static_cast<std::size_t>(count));
    const auto size = static_cast<int64_t>(wire.size());
    FByteCount += size;
    if (FRateLimiter.Limited()) FRateLimiter.Consume(size);
    FDataSocket->Send(wire.data(), static_cast<int>(size));
    return;
  }
  if (UploadFileShrank()) return;
  // The end of the stream. The pause lets the last blocks reach the peer
  // before the close is asked for.
  Sleep(100);
  FDataSocket->CloseDelayed();
  FEndOfFileFlag = true;
}

void TCustomFtpCli::Next2PutAsync() {
  DisplayLastResponse();
  FStatusCode = LeadingReplyCode(FLastResponse);
  if (FStatusCode == 226 || FStatusCode == 250) {
    FFinalReplyFlag = true;
    Next3PutAsync();
    return;
  }
  FRequestResult = RefusedTransferResult(FPutClosedFlag);
  DestroyLocalStream();
  FDataSocket->Close();
  TriggerDisplay("! STOR Failed");
  EndWithLocalFailure();
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::Next3PutAsync() {
  if (!FFinalReplyFlag || !FPutClosedFlag) return;
  // The server stored what it got and said so; that is short after a read
  // error, and whenever the data connection closed before the end of the
  // local stream was reached (an abort, a send error, or the server's close).
  std::string cutShort;
  if (!FEndOfFileFlag) {
    cutShort = FTransferAborted ? "426 Transfer aborted" : "426 Data connection closed before the end of the local file";
  }
  CompleteTransfer(426, "426 Error reading local file", cutShort);
}

bool TCustomFtpCli::UploadFileShrank() {
  const int64_t reached = FLocalReadFrom + FLocalBytesRead;
  if (FLocalFileSize < 0 || reached >= FLocalFileSize) return false;
  // The server has a part of the file and would call it complete. A file
  // that grows is sent to its end instead, as far as it has grown.
  FLocalFileError = true;
  FLocalFailureCode = 426;
  FLocalFailureText = "426 Local file shrank during the upload: it ended after " + std::to_string(reached) + " of its " +
                      std::to_string(FLocalFileSize) + " bytes";
  TriggerDisplay("! " + FLocalFailureText);
  FDataSocket->Close();
  return true;
}

void TCustomFtpCli::DataSocketPutSessionClosed(TObject*, uint16_t Error) {
  DestroyLocalStream();
  FPutClosedFlag = true;
  FDataCloseError = Error;
  Next3PutAsync();
}

void TCustomFtpCli::DataSocketPutDataAvailable(TObject*, uint16_t) {
  char dropped[kDropChunk];
  FDataSocket->Receive(dropped, kDropChunk);
}

}  // namespace zavli
