/*
 * Turns numeric error words into English text and folds errno values into the Windows socket
 * numbering, through three switch tables that hold no state and so depend on no order of calls. To
 * print the errno of a failed system call, pass it through WinsockErrorFromErrno and the result
 * through WSocketErrorDesc: ECONNREFUSED becomes 10061, which becomes "Connection refused". The
 * errno table yields no SOCKS word; those have their texts in SocksErrorDesc. The two text tables
 * share no number, so a caller that may hold either kind of word can try SocksErrorDesc first and
 * fall back to WSocketErrorDesc when the result is empty.
 */
#include <cerrno>
#include <string>

#include "platform/wsocket/wsocket.h"

namespace zavli {

// Expects a word already in the Windows numbering. A raw errno must be converted first: on Linux
// ECONNREFUSED is 111, which matches no case here and would get the default text.
std::string WSocketErrorDesc(int ErrCode) {
  switch (ErrCode) {
    // Success has its own text, so a caller may print a word without testing it for 0 first.
    case 0: return "No Error";
    case WSAEINTR: return "Interrupted system call";
    case WSAEBADF: return "Bad file number";
    case WSAEACCES: return "Permission denied";
    case WSAEFAULT: return "Bad address";
    case WSAEINVAL: return "Invalid argument";
    case WSAEMFILE: return "Too many open files";
    case WSAEWOULDBLOCK: return "Operation would block";
    case WSAEINPROGRESS: return "Operation now in progress";
    case WSAEALREADY: return "Operation already in progress";
    case WSAENOTSOCK: return "Socket operation on non-socket";
    case WSAEDESTADDRREQ: return "Destination address required";
    case WSAEMSGSIZE: return "Message too long";
    case WSAEPROTOTYPE: return "Protocol wrong type for socket";
    case WSAENOPROTOOPT: return "Protocol not available";
    case WSAEPROTONOSUPPORT: return "Protocol not supported";
    case WSAESOCKTNOSUPPORT: return "Socket type not supported";
    case WSAEOPNOTSUPP: return "Operation not supported on socket";
    case WSAEPFNOSUPPORT: return "Protocol family not supported";
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol family";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Address not available";
    case WSAENETDOWN: return "Network is down";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAENETRESET: return "Network dropped connection on reset";
    case WSAECONNABORTED: return "Connection aborted";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENOBUFS: return "No buffer space available";
    case WSAEISCONN: return "Socket is already connected";
    case WSAENOTCONN: return "Socket is not connected";
    case WSAESHUTDOWN: return "Can't send after socket shutdown";
    case WSAETOOMANYREFS: return "Too many references: can't splice";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAELOOP: return "Too many levels of symbolic links";
    case WSAENAMETOOLONG: return "File name too long";
    case WSAEHOSTDOWN: return "Host is down";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSAENOTEMPTY: return "Directory not empty";
    case WSAEPROCLIM: return "Too many processes";
    case WSAEUSERS: return "Too many users";
    case WSAEDQUOT: return "Disc quota exceeded";
    case WSAESTALE: return "Stale NFS file handle";
    case WSAEREMOTE: return "Too many levels of remote in path";
    // This word and those below it have no errno that WinsockErrorFromErrno maps to them, so they
    // reach this table only when a caller sets them by another route, as for a failed name lookup.
    case WSASYSNOTREADY: return "Network sub-system is unusable";
    case WSAVERNOTSUPPORTED: return "WinSock DLL cannot support this application";
    case WSANOTINITIALISED: return "WinSock not initialized";
    case WSAHOST_NOT_FOUND: return "Host not found";
    case WSATRY_AGAIN: return "Non-authoritative host not found";
    case WSANO_RECOVERY: return "Non-recoverable error";
    case WSANO_DATA: return "No Data";
    // The result is never empty, even for a negative number or a TLS word such as 20101, so
    // emptiness cannot serve as a test for an unknown word here.
    default: return "Not a WinSock error";
  }
}

// The one place where errno values are classified. An errno without a twin
// becomes "invalid argument", a word every caller can print.
std::string SocksErrorDesc(int ErrCode) {
  // 0 has no case, so success gives an empty string here, whereas WSocketErrorDesc gives "No
  // Error".
  switch (ErrCode) {
    case socksErrBadVersion: return "The SOCKS server answered in another version of SOCKS";
    case socksErrNoAcceptableMethod: return "The SOCKS server accepts none of the offered log-in methods";
    case socksErrUnofferedMethod: return "The SOCKS server chose a log-in method that was not offered";
    case socksErrAuthenticationFailed: return "The SOCKS server refused the user name or password";
    case socksErrGeneralFailure: return "The SOCKS server failed";
    case socksErrNotAllowed: return "The SOCKS server's rules do not allow the connection";
    case socksErrNetworkUnreachable: return "The SOCKS server cannot reach the network";
    case socksErrHostUnreachable: return "The SOCKS server cannot reach the host";
    case socksErrConnectionRefused: return "The host refused the SOCKS server's connection";
    case socksErrTtlExpired: return "The SOCKS server's connection timed out";
    case socksErrCommandNotSupported: return "The SOCKS server does not connect";
    case socksErrAddressTypeNotSupported: return "The SOCKS server cannot reach this kind of address";
    case socksErrRequestRejected: return "The SOCKS server rejected the connection";
    case socksErrIdentdUnreachable: return "The SOCKS server cannot reach the identd of this machine";
    case socksErrIdentdMismatch: return "The SOCKS server's identd check found another user";
    case socksErrServerClosed: return "The SOCKS server closed the connection during the exchange";
    case socksErrBadReply: return "The SOCKS server's reply could not be read";
    default: return {};
  }
}

// Works on the value passed in and does not read errno itself, so the caller must save errno
// before another library call can overwrite it. Several errno values can share one word, so the
// original errno cannot be recovered from the result.
int WinsockErrorFromErrno(int err) {
  switch (err) {
    // Without this case the default would turn success into 10022.
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    // The per-process and the system-wide limit on open files both become 10024.
    case ENFILE: return WSAEMFILE;
#if EWOULDBLOCK != EAGAIN
    // Two equal case labels do not compile, so this one exists only on platforms where the two
    // values differ; on Linux they are the same and the EAGAIN case serves both.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return WSAEWOULDBLOCK;
    // Stays apart from 10035: a non-blocking connect that has just started gives EINPROGRESS on
    // POSIX systems, so its word is 10036, although Windows itself reports 10035 there. Code that
    // tests for a pending connect has to expect this.
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    // On Linux ENOTSUP has the same value as EOPNOTSUPP, so it is covered here and a case of its
    // own would be a duplicate label.
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    // EPIPE comes from writing to a connection that can no longer send; it is reported as 10054,
    // just like a reset, so callers handle one word for both.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    // EINVAL gives 10022 as well, so that word alone does not tell a real invalid argument from an
    // unlisted errno such as EIO.
    default: return WSAEINVAL;
  }
}

}  // namespace zavli
