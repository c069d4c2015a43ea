#pragma once

#include <array>
#include <string>
#include <vector>

struct x509_st;

namespace zavli {

// The public keys a server is allowed to have, in curl's form: one or more
// "sha256//BASE64" separated by ';', each the base64 of the SHA-256 digest of
// a certificate's DER SubjectPublicKeyInfo, which
//   openssl x509 -pubkey -noout | openssl pkey -pubin -outform der |
//     openssl dgst -sha256 -binary | base64
// prints. A pin is checked in addition to the certificate's verification,
// never instead of it.
class TlsKeyPins {
 public:
  // The reason a connection is refused when its server's key is none of them.
  static constexpr const char* kNotPinnedText = "public key not pinned";

  // Text empty: no pins. False, with Error saying why, for a malformed list.
  static bool Parse(const std::string& Text, TlsKeyPins& Pins, std::string& Error);

  bool Empty() const { return digests_.empty(); }
  // True when there are no pins or the certificate's key is one of them.
  bool Admit(x509_st* Certificate) const;

 private:
  std::vector<std::array<unsigned char, 32>> digests_;
};

}  // namespace zavli
