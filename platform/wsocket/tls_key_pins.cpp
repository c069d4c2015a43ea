/*
 * Turns a text of pinned keys into SHA-256 digests and checks a certificate's public key against
 * them. Parse decodes each value strictly and replaces the list in Pins; Admit hashes the
 * certificate's DER-encoded public key and looks for that digest. An empty list admits every
 * certificate, so a caller must stop when Parse returns false.
 */
#include "platform/wsocket/tls_key_pins.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace zavli {

namespace {

constexpr std::string_view kPrefix = "sha256//";
// The base64 of 32 bytes: 43 characters and one '='.
constexpr std::size_t kBase64Length = 44;

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The 32 bytes of Text, which must be their one canonical base64 form.
bool DecodeDigest(std::string_view text, std::array<unsigned char, 32>& digest) {
  if (text.size() != kBase64Length || text.back() != '=') return false;
  if (!std::all_of(text.begin(), text.end() - 1, IsBase64Character)) return false;
  // 44 characters decode to 44 / 4 * 3 = 33 bytes, because EVP_DecodeBlock counts the padding as a
  // zero byte; only the first 32 are the digest.
  unsigned char decoded[33];
  if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) !=
      33) {
    return false;
  }
  std::copy_n(decoded, digest.size(), digest.begin());
  // Another last character with the same six leading bits decodes alike;
  // only the form curl and openssl print is taken.
  unsigned char encoded[kBase64Length + 1];
  EVP_EncodeBlock(encoded, digest.data(), static_cast<int>(digest.size()));
  return std::memcmp(encoded, text.data(), kBase64Length) == 0;
}

}  // namespace

bool TlsKeyPins::Parse(const std::string& Text, TlsKeyPins& Pins, std::string& Error) {
  Pins.digests_.clear();
  if (Text.empty()) return true;
  std::size_t start = 0;
  for (int number = 1;; ++number) {
    // Without a further ';' find gives npos, which min cuts to the text's end. With two pins the
    // first ends at 8 + 44 = 52 and the next starts at 53; a trailing ';' leaves an empty value,
    // which is refused.
    const std::size_t end = std::min(Text.find(';', start), Text.size());
    const std::string_view value = std::string_view(Text).substr(start, end - start);
    std::array<unsigned char, 32> digest{};
    if (value.substr(0, kPrefix.size()) != kPrefix || !DecodeDigest(value.substr(kPrefix.size()), digest)) {
      Error = "value " + std::to_string(number) +
              " is not sha256// followed by the base64 of a SHA-256 digest (44 characters ending in =)";
      Pins.digests_.clear();
      return false;
    }
    Pins.digests_.push_back(digest);
    if (end == Text.size()) return true;
    start = end + 1;
  }
}

bool TlsKeyPins::Admit(x509_st* Certificate) const {
  if (digests_.empty()) return true;
  if (Certificate == nullptr) return false;
  // A null pointer makes i2d_X509_PUBKEY allocate the buffer, which must be freed here.
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(Certificate), &der);
  if (length <= 0) return false;
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  const bool hashed =
      EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &size, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  return hashed && size == digest.size() && std::find(digests_.begin(), digests_.end(), digest) != digests_.end();
}

}  // namespace zavli
