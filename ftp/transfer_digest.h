#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace zavli {

// The digests a transfer can compute of its local file's bytes, strongest
// first. The numbers are stored values.
enum TFtpDigestAlgorithm : uint8_t {
  ftpDigestNone = 0,
  ftpDigestSha512 = 1,
  ftpDigestSha256 = 2,
  ftpDigestSha1 = 3,
  ftpDigestMd5 = 4,
  ftpDigestCrc32 = 5,
};

// The name servers use for the algorithm (HASH and its FEAT line): "SHA-512",
// "SHA-256", "SHA-1", "MD5", "CRC32"; "" for ftpDigestNone.
const char* DigestAlgorithmName(TFtpDigestAlgorithm Algorithm);
// The algorithm of such a name, in any case; false for any other text.
bool DigestAlgorithmFromName(std::string_view Name, TFtpDigestAlgorithm& Algorithm);

// One digest fed block by block: OpenSSL's for the hashes (which use the
// processor's SHA instructions where it has them), zlib's for CRC32. The
// context is kept from one digest to the next, so that a transfer costs no
// allocation once the first has run.
class TransferDigest {
 public:
  TransferDigest() = default;
  ~TransferDigest();
  TransferDigest(const TransferDigest&) = delete;
  TransferDigest& operator=(const TransferDigest&) = delete;

  // Starts a new digest, dropping any unfinished one; ftpDigestNone computes
  // nothing. False, and nothing started, when the library cannot give it.
  bool Start(TFtpDigestAlgorithm Algorithm);
  bool Active() const { return algorithm_ != ftpDigestNone; }
  void Update(const void* Data, std::size_t Size);
  // The lower-case hexadecimal value of everything fed since Start (CRC32 as
  // its eight digits, most significant first); the digest is then over.
  std::string Finish();
  // Drops an unfinished digest.
  void Stop() { algorithm_ = ftpDigestNone; }

 private:
  TFtpDigestAlgorithm algorithm_ = ftpDigestNone;
  evp_md_ctx_st* context_ = nullptr;
  unsigned long crc_ = 0;
};

}  // namespace zavli
