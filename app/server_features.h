#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ftp/transfer_digest.h"

namespace zavli {

// What a server says it can do in its reply to FEAT (RFC 2389): one feature a
// line, its name first, then what it takes. Read by the steps that use a
// command only where the server offers it (a digest to verify a copy, MFMT to
// set a remote file's time).
struct TServerFeatures {
  // The server answered FEAT with its list (211). False: it refused FEAT or
  // was never asked, and nothing below is known.
  bool Answered = false;

  // One line of the list: the name in upper case, and what follows it as the
  // server wrote it ("STREAM" for "REST STREAM").
  struct TFeature {
    std::string Name;
    std::string Parameters;
  };
  std::vector<TFeature> Lines;

  // RFC 3659, and MFMT (the draft that sets a modification time).
  bool Size = false;
  bool Mdtm = false;
  bool Mfmt = false;
  bool RestStream = false;

  // HASH (draft-bryan-ftpext-hash): the algorithms we know of that it lists,
  // in its order, and the one it uses now (marked with '*'; ftpDigestNone
  // when it marks none we know). OPTS HASH selects another.
  std::vector<TFtpDigestAlgorithm> HashAlgorithms;
  TFtpDigestAlgorithm HashSelected = ftpDigestNone;

  // The older one-command digests, XSHA512 to XCRC, by their algorithm.
  bool XDigest[ftpDigestCrc32 + 1] = {};

  // Whether a line of the list names Feature (compared in any case).
  bool Offers(std::string_view Feature) const;
  // The strongest HASH algorithm offered; ftpDigestNone when none is.
  TFtpDigestAlgorithm StrongestHash() const;
  // The strongest of the X commands offered; ftpDigestNone when none is.
  TFtpDigestAlgorithm StrongestXDigest() const;
};

// The features of a FEAT reply, every line of it as the server sent it, the
// final one last ("211-Features:", " SIZE", ..., "211 End"). A reply with
// another code, or none, answers nothing.
TServerFeatures ParseFeatures(const std::vector<std::string>& ReplyLines);

// The command that asks for the Algorithm's digest of a file: "XSHA512",
// "XSHA256", "XSHA1", "XMD5", "XCRC"; "" for ftpDigestNone.
const char* XDigestCommand(TFtpDigestAlgorithm Algorithm);

}  // namespace zavli
