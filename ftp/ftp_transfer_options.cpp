// What a transfer may be asked beyond moving bytes: a rate limit, the line
// ends of ASCII mode, a digest of the local file's bytes; and how a failure
// of the local file becomes the transfer's result. With none of the options
// set the data path pays one test of a flag per block for each.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ftp/ftp_cli.h"
#include "platform/loop/clock.h"
#include "platform/loop/event_loop.h"

namespace zavli {

namespace {

// The resumed part of a file is read in pieces of this size.
constexpr std::size_t kResumedPiece = 64 * 1024;

}  // namespace

void TCustomFtpCli::StartTransferOptions(bool Upload, bool Digest) {
  StopRateTimer();
  FRateUpload = Upload;
  FRateLimiter.Start(MaxRate, GetTickCount64());
  FConvertingLineEnds = ConvertLineEnds && FTypeLetter == 'A';
  if (FConvertingLineEnds) {
    FLineEnds.Start(Upload ? LineEndConverter::Direction::kToNetwork : LineEndConverter::Direction::kToLocal);
  }
  FLocalDigest.clear();
  FDigest.Stop();
  if (Digest && DigestAlgorithm != ftpDigestNone && !FDigest.Start(DigestAlgorithm)) {
    TriggerDisplay(std::string("! No ") + DigestAlgorithmName(DigestAlgorithm) +
                   " digest: the crypto library does not give it");
  }
  FLocalBytesRead = 0;
  FLocalFileSize = -1;
  FLocalFailureCode = 0;
  FLocalFailureText.clear();
}

// --- Rate limit ---------------------------------------------------------------

int TCustomFtpCli::ReceiveAllowance(int Wanted) {
  const int64_t allowed = FRateLimiter.Allowance(GetTickCount64());
  if (allowed > 0) return allowed < Wanted ? static_cast<int>(allowed) : Wanted;
  // Not reading lets the kernel's buffer fill, and TCP then holds the server
  // back; the loop runs on meanwhile.
  FDataSocket->PauseReceiving();
  if (FRateTimer == 0) {
    FRateTimer = EventLoop::Current().AddTimer(FRateLimiter.PauseMs(), [this] { RateTimerFired(); });
  }
  return 0;
}

int64_t TCustomFtpCli::SendAllowance(int64_t Wanted) {
  // A pause under way sends the next block when it ends.
  if (FRateTimer != 0) return 0;
  const int64_t allowed = FRateLimiter.Allowance(GetTickCount64());
  if (allowed > 0) return allowed < Wanted ? allowed : Wanted;
  FRateTimer = EventLoop::Current().AddTimer(FRateLimiter.PauseMs(), [this] { RateTimerFired(); });
  return 0;
}

void TCustomFtpCli::RateTimerFired() {
  FRateTimer = 0;
  if (FDataSocket == nullptr || FDataSocket->State() != wsConnected) return;
  // The pause was ours: the transfer was never inactive.
  NoteActivity();
  try {
    if (FRateUpload) {
      DataSocketPutDataSent(FDataSocket, 0);
    } else {
      FDataSocket->ResumeReceiving();
    }
  } catch (Exception& E) {
    HandleBackGroundException(E);
  }
}

void TCustomFtpCli::StopRateTimer() {
  if (FRateTimer != 0) EventLoop::Current().CancelTimer(FRateTimer);
  FRateTimer = 0;
}

// --- Digest -------------------------------------------------------------------

void TCustomFtpCli::DigestResumedPart(bool FillHole) {
  std::vector<char> piece(kResumedPiece);
  FLocalStream->Seek(0, TSeekOrigin::soBeginning);
  int64_t left = FResumeAt;
  try {
    while (left > 0) {
      const int64_t n = FLocalStream->Read(piece.data(), std::min<int64_t>(left, kResumedPiece));
      if (n <= 0) break;
      FDigest.Update(piece.data(), static_cast<std::size_t>(n));
      left -= n;
    }
  } catch (const EReadError& E) {
    // A stream opened for writing only (a caller's) cannot be read back; the
    // transfer goes on, without a digest, rather than fail for it.
    FDigest.Stop();
    TriggerDisplay(std::string("! No ") + DigestAlgorithmName(DigestAlgorithm) +
                   " digest: the part before the restart cannot be read" + LocalFailureReason(E));
    left = 0;
  }
  if (FillHole && FDigest.Active()) {
    std::memset(piece.data(), 0, piece.size());
    for (; left > 0; left -= std::min<int64_t>(left, kResumedPiece)) {
      FDigest.Update(piece.data(), static_cast<std::size_t>(std::min<int64_t>(left, kResumedPiece)));
    }
  }
  FLocalStream->Seek(FResumeAt, TSeekOrigin::soBeginning);
}

// --- Local failures -----------------------------------------------------------

std::string TCustomFtpCli::LocalFailureReason(const Exception& E) {
  const auto* stream = dynamic_cast<const EStreamError*>(&E);
  const std::string& reason = stream != nullptr && !stream->Reason.empty() ? stream->Reason : E.Message;
  return reason.empty() ? std::string() : ": " + reason;
}

void TCustomFtpCli::NoteLocalFailure(const std::string& Note, int Code, const std::string& What, const Exception& E) {
  // The first failure is the cause; what follows from it is not told again.
  if (FLocalFileError) return;
  TriggerDisplay(Note);
  FLocalFileError = true;
  FLocalFailureCode = Code;
  FLocalFailureText = std::to_string(Code) + " " + What + LocalFailureReason(E);
}

bool TCustomFtpCli::EndWithLocalFailure() {
  if (!FLocalFileError) return false;
  // The server's reply stays the last response; the error is ours.
  FErrorMessage = FLocalFailureText;
  FStatusCode = FLocalFailureCode;
  FRequestResult = FLocalFailureCode;
  NoteFailure(ftpFailureLocal);
  return true;
}

}  // namespace zavli
