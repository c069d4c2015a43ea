/*
 * Maps digest algorithms to and from their names and computes one running digest over blocks of
 * bytes. The order is Start, then Update for the blocks in sequence, then Finish. The field
 * algorithm_ ties them together: while it is ftpDigestNone, Update does nothing and Finish returns
 * an empty string. CRC32 runs in a plain number, while the hashes share one OpenSSL context that
 * is created on first need and freed by the destructor.
 */
#include "ftp/transfer_digest.h"

#include <openssl/evp.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>

namespace zavli {

namespace {

struct NamedAlgorithm {
  TFtpDigestAlgorithm algorithm;
  const char* name;
};
constexpr NamedAlgorithm kNames[] = {
    {ftpDigestSha512, "SHA-512"}, {ftpDigestSha256, "SHA-256"}, {ftpDigestSha1, "SHA-1"},
    {ftpDigestMd5, "MD5"},        {ftpDigestCrc32, "CRC32"},
};

const EVP_MD* HashOf(TFtpDigestAlgorithm Algorithm) {
  switch (Algorithm) {
    case ftpDigestSha512:
      return EVP_sha512();
    case ftpDigestSha256:
      return EVP_sha256();
    case ftpDigestSha1:
      return EVP_sha1();
    case ftpDigestMd5:
      return EVP_md5();
    default:
      return nullptr;
  }
}

std::string Hex(const unsigned char* Bytes, std::size_t Size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * Size, '0');
  for (std::size_t i = 0; i < Size; ++i) {
    text[2 * i] = kDigits[Bytes[i] >> 4];
    text[2 * i + 1] = kDigits[Bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

const char* DigestAlgorithmName(TFtpDigestAlgorithm Algorithm) {
  for (const auto& entry : kNames) {
    if (entry.algorithm == Algorithm) return entry.name;
  }
  return "";
}

bool DigestAlgorithmFromName(std::string_view Name, TFtpDigestAlgorithm& Algorithm) {
  for (const auto& entry : kNames) {
    const std::string_view name = entry.name;
    // The sizes must match first: strncasecmp over the table name's length alone would take "MD5x"
    // for "MD5" and could read past the end of a shorter Name.
    if (Name.size() == name.size() && strncasecmp(Name.data(), name.data(), name.size()) == 0) {
      Algorithm = entry.algorithm;
      return true;
    }
  }
  return false;
}

TransferDigest::~TransferDigest() { EVP_MD_CTX_free(context_); }

bool TransferDigest::Start(TFtpDigestAlgorithm Algorithm) {
  // Cleared before anything can fail, so that a false return leaves the object inactive even if a
  // digest was running.
  algorithm_ = ftpDigestNone;
  if (Algorithm == ftpDigestNone) return true;
  if (Algorithm == ftpDigestCrc32) {
    crc_ = crc32_z(0, nullptr, 0);
    algorithm_ = Algorithm;
    return true;
  }
  const EVP_MD* hash = HashOf(Algorithm);
  if (hash == nullptr) return false;
  if (context_ == nullptr) context_ = EVP_MD_CTX_new();
  if (context_ == nullptr || EVP_DigestInit_ex(context_, hash, nullptr) != 1) return false;
  algorithm_ = Algorithm;
  return true;
}

void TransferDigest::Update(const void* Data, std::size_t Size) {
  // The size check also protects the CRC: given a null pointer, zlib returns its initial value,
  // which would discard the running one.
  if (algorithm_ == ftpDigestNone || Size == 0) return;
  if (algorithm_ == ftpDigestCrc32) {
    crc_ = crc32_z(crc_, static_cast<const Bytef*>(Data), Size);
    return;
  }
  EVP_DigestUpdate(context_, Data, Size);
}

std::string TransferDigest::Finish() {
  const TFtpDigestAlgorithm algorithm = algorithm_;
  algorithm_ = ftpDigestNone;
  if (algorithm == ftpDigestNone) return {};
  if (algorithm == ftpDigestCrc32) {
    // Shifting fixes the order whatever the machine's byte order: 0x0000ABCD gives "0000abcd",
    // leading zeros kept.
    const unsigned char bytes[4] = {static_cast<unsigned char>(crc_ >> 24), static_cast<unsigned char>(crc_ >> 16),
                                    static_cast<unsigned char>(crc_ >> 8), static_cast<unsigned char>(crc_)};
    return Hex(bytes, sizeof bytes);
  }
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_, value, &size) != 1) return {};
  return Hex(value, std::min<std::size_t>(size, sizeof value));
}

}  // namespace zavli
