// Downloads: RETR of a file, LIST and NLST of a directory. The data goes to
// the local file (or the caller's stream) and, on request, to OnDisplayFile.
// A download is complete once both the closing reply and the close of the
// data connection have come, in either order.
#include <string>
#include <string_view>

#include "ftp/announced_size.h"
#include "ftp/display_lines.h"
#include "ftp/ftp_cli.h"
#include "ftp/reply_parser.h"
#include "platform/vcl/file_stream.h"

namespace zavli {

namespace {

const char* VerbOf(TFtpRequest RqType) {
  switch (RqType) {
    case ftpDirAsync:
      return "LIST";
    case ftpLsAsync:
      return "NLST";
    default:
      return "RETR";
  }
}

constexpr int kReceiveChunk = 4096;

}  // namespace

void TCustomFtpCli::ExecGetAsync() { DoGetAsync(ftpGetAsync); }

void TCustomFtpCli::ExecDirAsync() { DoGetAsync(ftpDirAsync); }

void TCustomFtpCli::ExecLsAsync() { DoGetAsync(ftpLsAsync); }

void TCustomFtpCli::DoGetAsync(TFtpRequest RqType) {
  const char* verb = VerbOf(RqType);
  if (!FConnected) {
    HandleError(std::string(verb) + ": not connected");
    return;
  }
  const bool callerStream = FExternalStream && FLocalStream != nullptr;
  if (FLocalFileName.empty() && !DisplayFileFlag && !callerStream) {
    HandleError("LocalFileName empty");
    return;
  }
  if (!FHighLevelFlag) FRequestType = RqType;
  FDataVerb = verb;
  FFinalReplyFlag = false;
  FGetClosedFlag = false;
  FRequestDoneFlag = false;
  FByteCount = 0;
  FAnnouncedSize = -1;
  FDataCloseError = 0;
  FLocalFileError = false;
  FTransferAborted = false;
  FDataReplied = false;
  FDataTlsStarted = false;
  // The digest is of a file's bytes, which only a RETR into a stream has.
  StartTransferOptions(false, RqType == ftpGetAsync && (!DisplayFileFlag || callerStream));
  FDataSocket->OnSessionAvailable = [this](TObject* S, uint16_t E) { DataSocketGetSessionAvailable(S, E); };

  if (!DisplayFileFlag) {
    try {
      DestroyLocalStream();
      if (FResumeAt > 0) {
        // The digest reads the part that is already there.
        const uint16_t access = FDigest.Active() ? fmOpenReadWrite : fmOpenWrite;
        if (FLocalStream == nullptr) FLocalStream = new TFileStream(FLocalFileName, access | FShareMode);
        if (FDigest.Active()) {
          DigestResumedPart(true);
        } else {
          FLocalStream->Seek(FResumeAt, TSeekOrigin::soBeginning);
        }
      } else if (FLocalStream == nullptr) {
        // Created (or truncated) without sharing, then reopened with the
        // share mode asked for, so an existing file is always emptied first.
        FLocalStream = new TFileStream(FLocalFileName, fmCreate);
        if (FShareMode != fmShareCompat) {
          DestroyLocalStream();
          FLocalStream = new TFileStream(FLocalFileName, fmOpenWrite | FShareMode);
        }
      }
    } catch (const Exception& E) {
      FLastResponse = "Unable to open local file " + FLocalFileName + LocalFailureReason(E);
      FStatusCode = 550;
      SetErrorMessage();
      FDataSocket->Close();
      DestroyLocalStream();
      FRequestResult = FStatusCode;
      NoteFailure(ftpFailureLocal);
      TriggerRequestDone(ErrorWord(FRequestResult));
      return;
    }
  }

  if (FPassive && !PassiveConnect(false, 550)) return;
  AdoptEarlyDataConnection(false);
  if (FRequestDoneFlag) return;  // taking it over failed and ended the step
  StateChange(ftpWaitingResponse);
  FNext = &TCustomFtpCli::Next1GetAsync;
  SendCommand(HostFileName.empty() ? FDataVerb : FDataVerb + " " + HostFileName);
}

// The server answered the transfer command with a refusal: the data
// connection and the local file go, and the step ends with the reply's code.
// Shared by downloads and uploads.
void TCustomFtpCli::EndRefusedTransfer() {
  SetErrorMessage();
  FNext = nullptr;
  FDataSocket->Close();
  DestroyLocalStream();
  FResumeAt = 0;
  FRequestResult = FStatusCode;
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::Next1GetAsync() {
  DisplayLastResponse();
  FStatusCode = LeadingReplyCode(FLastResponse);
  if (FStatusCode == 125 || FStatusCode / 10 == 15) {
    FAnnouncedSize = AnnouncedTransferSize(FLastResponse, HostFileName);
    FNext = &TCustomFtpCli::Next2GetAsync;
    FDataReplied = true;
    StartDataTlsWhenReady();
    return;
  }
  EndRefusedTransfer();
}

void TCustomFtpCli::Next2GetAsync() {
  DisplayLastResponse();
  FStatusCode = LeadingReplyCode(FLastResponse);
  if (FStatusCode == 125 || FStatusCode == 226 || FStatusCode == 250) {
    FFinalReplyFlag = true;
    Next3GetAsync();
    return;
  }
  FRequestResult = RefusedTransferResult(FGetClosedFlag);
  DestroyLocalStream();
  FDataSocket->Close();
  TriggerDisplay("! " + FDataVerb + " Failed");
  // The server's refusal may only answer our own failure (the data
  // connection we shut on a failed write): that failure is the cause.
  EndWithLocalFailure();
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::Next3GetAsync() {
  if (!FFinalReplyFlag || !FGetClosedFlag) return;
  std::string cutShort;
  if (FTransferAborted) {
    cutShort = "426 Transfer aborted";
  } else if (FDataVerb == "RETR" && FTypeLetter == 'I' && FAnnouncedSize >= 0 &&
             !IsAnnouncedSize(FAnnouncedSize, FByteCount, FResumeAt)) {
    // The server's 226 says it sent the file; the count says the file did
    // not arrive as announced (a connection cut halfway looks like an end).
    // ASCII transfers change line ends, so their counts differ anyway.
    cutShort = "426 Size mismatch: " + std::to_string(FByteCount) + " bytes received" +
               (FResumeAt > 0 ? " from offset " + std::to_string(FResumeAt) : std::string()) + ", " +
               std::to_string(FAnnouncedSize) + " bytes announced";
  }
  CompleteTransfer(550, "550 Error writing local file", cutShort);
}

void TCustomFtpCli::CompleteTransfer(int LocalFailure, const std::string& LocalText, const std::string& CutShortText) {
  TransfertStats();
  FResumeAt = 0;
  if (FLocalFileError) {
    // The server's clean reply cannot vouch for a local file that failed.
    if (FLocalFailureText.empty()) {
      FLocalFailureCode = LocalFailure;
      FLocalFailureText = LocalText;
    }
    EndWithLocalFailure();
  } else if (!CutShortText.empty() && FDataCloseError == 0) {
    // Nor for bytes that were never moved; a close error already fails it.
    FLastResponse = CutShortText;
    FStatusCode = 426;
    SetErrorMessage();
    FRequestResult = FStatusCode;
    NoteFailure(FTransferAborted ? ftpFailureAborted : ftpFailureConnection);
  } else {
    FRequestResult = FDataCloseError;
    if (FDataCloseError != 0) NoteFailure(ftpFailureConnection);
    // The server's reply stays the last response; the error word needs a
    // text of its own all the same.
    if (FDataCloseError != 0 && FErrorMessage.empty()) {
      FErrorMessage = "500 Data connection closed. " + SocketFailureText(FDataSocket, FDataCloseError);
    }
  }
  if (FDigest.Active()) {
    std::string digest = FDigest.Finish();
    if (FRequestResult == 0) FLocalDigest = std::move(digest);
  }
  TriggerRequestDone(ErrorWord(FRequestResult));
}

void TCustomFtpCli::DataSocketGetSessionClosed(TObject*, uint16_t Error) {
  try {
    // A CR that ended the data had no LF after it: it is the file's.
    if (FConvertingLineEnds && FLocalStream != nullptr && !FLocalFileError) {
      const std::string_view tail = FLineEnds.Finish();
      if (!tail.empty()) {
        FLocalStream->WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
        if (FDigest.Active()) FDigest.Update(tail.data(), tail.size());
      }
    }
    // A file stream, ours or the caller's, buffers its writes: whatever it
    // still holds goes to disk now, while a failure can still fail the
    // transfer.
    if (auto* file = dynamic_cast<TFileStream*>(FLocalStream); file != nullptr && !FLocalFileError) {
      file->Flush();
    }
  } catch (const Exception& E) {
    NoteLocalFailure("! Error writing local file", 550, "Error writing local file", E);
  }
  DestroyLocalStream();
  FGetClosedFlag = true;
  FDataCloseError = Error;
  Next3GetAsync();
}

void TCustomFtpCli::DataSocketGetDataAvailable(TObject*, uint16_t) {
  NoteActivity();
  if (DataBeforeTls()) return;
  if (!Progress()) return;
  int wanted = kReceiveChunk;
  if (FRateLimiter.Limited() && (wanted = ReceiveAllowance(wanted)) == 0) return;
  // The chunk lives on the stack: nothing is allocated per data event.
  char buffer[kReceiveChunk];
  const int count = FDataSocket->Receive(buffer, wanted);
  if (count == 0) return;
  if (count < 0) {
    if (FDataSocket->State() == wsConnected && FDataSocket->LastError() != WSAEWOULDBLOCK) {
      TriggerDisplay("! Data: Receive error " + std::to_string(FDataSocket->LastError()));
      FDataSocket->Shutdown(2);
    }
    return;
  }
  FByteCount += count;
  if (FRateLimiter.Limited()) FRateLimiter.Consume(count);
  const std::string_view local = LineEndsOf(buffer, static_cast<std::size_t>(count));
  const char* data = local.data();
  const int size = static_cast<int>(local.size());
  if (FLocalStream != nullptr && !FLocalFileError) {
    try {
      FLocalStream->WriteBuffer(data, size);
    } catch (const Exception& E) {
      // Reported once; what still arrives before the close is dropped.
      NoteLocalFailure("! Error writing local file", 550, "Error writing local file", E);
      FDataSocket->Shutdown(2);
      return;
    }
    if (FDigest.Active()) FDigest.Update(data, static_cast<std::size_t>(size));
  }
  if (DisplayFileFlag && size > 0) DisplayFileChunk(data, size);
}

void TCustomFtpCli::DisplayFileChunk(const char* Data, int Count) {
  const std::string_view chunk(Data, static_cast<std::size_t>(Count));
  if (GetDisplayFileMode() == ftpBinary) {
    TriggerDisplayFile(std::string(chunk));
    return;
  }
  ForEachDisplayLine(chunk, [this](std::string_view piece) { TriggerDisplayFile(std::string(piece)); });
}

}  // namespace zavli
