#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/vcl/component.h"
#include "platform/vcl/exceptions.h"

namespace zavli {

// The enumerations of the FTP client. Their numbers are part of the interface
// (the tool prints request types and states as numbers), so every member has
// its value written out and the counts are checked below.

enum TFtpState : uint8_t {
  ftpNotConnected = 0,
  ftpReady = 1,
  ftpInternalReady = 2,
  ftpDnsLookup = 3,
  ftpConnected = 4,
  ftpAbort = 5,
  ftpInternalAbort = 6,
  ftpWaitingBanner = 7,
  ftpWaitingResponse = 8,
};

enum TFtpRequest : uint8_t {
  ftpNone = 0,
  ftpOpenAsync = 1,
  ftpUserAsync = 2,
  ftpPassAsync = 3,
  ftpCwdAsync = 4,
  ftpConnectAsync = 5,
  ftpReceiveAsync = 6,
  ftpDirAsync = 7,
  ftpLsAsync = 8,
  ftpPortAsync = 9,
  ftpGetAsync = 10,
  ftpDirectoryAsync = 11,
  ftpListAsync = 12,
  ftpSystemAsync = 13,
  ftpSystAsync = 14,
  ftpQuitAsync = 15,
  ftpAbortXferAsync = 16,
  ftpSizeAsync = 17,
  ftpPutAsync = 18,
  ftpAppendAsync = 19,
  ftpFileSizeAsync = 20,
  ftpRqAbort = 21,
  ftpMkdAsync = 22,
  ftpRmdAsync = 23,
  ftpRenameAsync = 24,
  ftpDeleAsync = 25,
  ftpRenAsync = 26,
  ftpRenToAsync = 27,
  ftpRenFromAsync = 28,
  ftpDeleteAsync = 29,
  ftpMkdirAsync = 30,
  ftpRmdirAsync = 31,
  ftpPwdAsync = 32,
  ftpQuoteAsync = 33,
  ftpCDupAsync = 34,
  ftpDoQuoteAsync = 35,
  ftpTransmitAsync = 36,
  ftpTypeSetAsync = 37,
  ftpRestAsync = 38,
  ftpRestGetAsync = 39,
  ftpRestartGetAsync = 40,
  ftpRestPutAsync = 41,
  ftpRestartPutAsync = 42,
};
constexpr int kFtpRequestCount = 43;
static_assert(ftpRestartPutAsync + 1 == kFtpRequestCount);

// The steps of a high-level request.
enum TFtpFct : uint8_t {
  ftpFctNone = 0,
  ftpFctOpen = 1,
  ftpFctUser = 2,
  ftpFctPass = 3,
  ftpFctCwd = 4,
  ftpFctSize = 5,
  ftpFctMkd = 6,
  ftpFctRmd = 7,
  ftpFctRenFrom = 8,
  ftpFctRenTo = 9,
  ftpFctGet = 10,
  ftpFctDir = 11,
  ftpFctQuit = 12,
  ftpFctSyst = 13,
  ftpFctDele = 14,
  ftpFctPwd = 15,
  ftpFctQuote = 16,
  ftpFctPut = 17,
  ftpFctTypeSet = 18,
  ftpFctRest = 19,
  ftpFctCDup = 20,
  ftpFctLs = 21,
  ftpFctAppend = 22,
  ftpFctPort = 23,
  ftpFctAbortXfer = 24,
};
constexpr int kFtpFctCount = 25;
static_assert(ftpFctAbortXfer + 1 == kFtpFctCount);

// A set of steps in one 32-bit word, bit n for member n.
class TFtpFctSet {
 public:
  constexpr TFtpFctSet() = default;
  constexpr TFtpFctSet(std::initializer_list<TFtpFct> members) {
    for (TFtpFct member : members) Include(member);
  }
  static constexpr TFtpFctSet FromBits(uint32_t bits) {
    TFtpFctSet set;
    set.bits_ = bits & kValidBits;
    return set;
  }

  constexpr bool Contains(TFtpFct member) const { return (bits_ & Bit(member)) != 0; }
  constexpr void Include(TFtpFct member) { bits_ |= Bit(member); }
  constexpr void Exclude(TFtpFct member) { bits_ &= ~Bit(member); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  constexpr bool operator==(const TFtpFctSet&) const = default;

 private:
  static constexpr uint32_t kValidBits = (1u << kFtpFctCount) - 1;
  static constexpr uint32_t Bit(TFtpFct member) { return 1u << static_cast<unsigned>(member); }
  uint32_t bits_ = 0;
};
static_assert(sizeof(TFtpFctSet) == 4);

enum TFtpOption : uint8_t { ftpAcceptLF = 0, ftpNoAutoResumeAt = 1 };

// A set of options in one byte, bit n for member n.
class TFtpOptions {
 public:
  constexpr TFtpOptions() = default;
  constexpr TFtpOptions(std::initializer_list<TFtpOption> members) {
    for (TFtpOption member : members) bits_ |= static_cast<uint8_t>(1u << member);
  }
  constexpr bool Contains(TFtpOption member) const { return (bits_ & (1u << member)) != 0; }
  constexpr void Include(TFtpOption member) { bits_ |= static_cast<uint8_t>(1u << member); }
  constexpr void Exclude(TFtpOption member) { bits_ &= static_cast<uint8_t>(~(1u << member)); }
  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool operator==(const TFtpOptions&) const = default;

 private:
  uint8_t bits_ = 0;
};
static_assert(sizeof(TFtpOptions) == 1);

enum TFtpShareMode : uint8_t {
  ftpShareCompat = 0,
  ftpShareExclusive = 1,
  ftpShareDenyWrite = 2,
  ftpShareDenyRead = 3,
  ftpShareDenyNone = 4,
};

enum TFtpDisplayFileMode : uint8_t { ftpLineByLine = 0, ftpBinary = 1 };

enum TFtpConnectionType : uint8_t {
  ftpDirect = 0,
  ftpProxy = 1,
  ftpSocks4 = 2,
  ftpSocks4A = 3,
  ftpSocks5 = 4,
};

// Whether the sessions speak TLS (RFC 4217): not at all, after AUTH TLS on
// the usual port, or from the first byte (port 990 by default).
enum TFtpTlsMode : uint8_t { ftpTlsNone = 0, ftpTlsExplicit = 1, ftpTlsImplicit = 2 };

// Whom an active data connection is taken from: the server's own address
// (the control connection's peer) only, or any address, for a multi-homed
// server that connects from another of its addresses. Any is weaker: whoever
// reaches the listening port first receives the upload or feeds the download.
enum TFtpActivePeer : uint8_t { ftpActivePeerServer = 0, ftpActivePeerAny = 1 };
// What ended a request that failed, for a caller that must tell a failure
// that another try may mend from one it would only repeat. The error word
// and StatusCode say which reply or socket error it was; this says where it
// came from, which the word alone cannot (500 is both a reply and a lost
// control connection, 550 both a refused file and a failed data connection).
enum TFtpFailure : uint8_t {
  ftpFailureNone = 0,        // the request succeeded
  ftpFailureReply = 1,       // the server answered with a code the request does not accept
  ftpFailureConnection = 2,  // a connection could not be made, or was lost, reset or cut short
  ftpFailureLookup = 3,      // the server's name could not be looked up (the word says why)
  ftpFailureTimeout = 4,     // nothing happened for InactivityTimeout seconds
  ftpFailureTls = 5,         // TLS could not be set up, or a handshake or certificate failed
  ftpFailureProtocol = 6,    // the server's reply is none the protocol knows (a bad code, too long, unreadable)
  ftpFailureLocal = 7,       // the local file or a local socket failed
  ftpFailureNotStarted = 8,  // a step of the request could not start (a precondition failed)
  ftpFailureAborted = 9,     // the caller ended it: AbortAsync, AbortRequest, OnProgress, OnReadyToTransmit
};

// The TLS of a session, as its handshakes ended: the control connection's
// protocol and cipher as OpenSSL names them ("TLSv1.3",
// "TLS_AES_256_GCM_SHA384"; empty without TLS), and for each data connection
// whose handshake completed, in order, whether it resumed the control
// connection's session.
struct TFtpSessionTls {
  std::string Protocol;
  std::string Cipher;
  std::vector<bool> DataResumed;
};

// The exception of the client's own precondition failures.
ZAVLI_DECLARE_EXCEPTION(FtpException, Exception);

// Event types. An event counts as assigned when its callable is set.
using TFtpDisplay = std::function<void(TObject* Sender, std::string& Msg)>;
// Count is 64-bit so that transfers of 2 GiB and more report true positions.
using TFtpProgress = std::function<void(TObject* Sender, int64_t Count, bool& Abort)>;
using TFtpCommand = std::function<void(TObject* Sender, std::string& Cmd)>;
using TFtpRequestDone = std::function<void(TObject* Sender, TFtpRequest RqType, uint16_t Error)>;
using TFtpReadyToTransmit = std::function<void(TObject* Sender, bool& bCancel)>;

}  // namespace zavli
