#include "platform/wsocket/tls_client_identity.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/rtl/whole_file.h"
#include "platform/wsocket/tls_openssl_error.h"

namespace zavli {

namespace {

// A certificate chain or a key is a few KiB; more is no PEM file of ours.
constexpr off_t kLargestPemFile = 1024 * 1024;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The whole of a regular file; a FIFO in its place is refused instead of
// holding the run for ever.
bool ReadRegularFile(const std::string& path, const char* what, std::string& text, std::string& error) {
  const auto unreadable = [&] {
    error = std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno);
    return false;
  };
  TUniqueFd fd;
  struct stat status {};
  text.clear();
  if (!OpenToRead(path, fd, status)) return unreadable();
  if (!S_ISREG(status.st_mode)) {
    error = std::string("the ") + what + " " + path + " is not a regular file";
    return false;
  }
  if (status.st_size > kLargestPemFile) {
    error = std::string("the ") + what + " " + path + " is too large for a PEM file";
    return false;
  }
  return ReadRest(fd.Get(), text) || unreadable();
}

std::unique_ptr<BIO, BioFree> MemoryBio(const std::string& text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// OpenSSL asks here for the passphrase of an encrypted key; there is none to
// give (it would otherwise prompt on the terminal), so the read fails and
// the caller can say why.
int RefusePassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

bool UseChain(SSL_CTX* context, const std::string& path, const std::string& text, std::string& error) {
  auto bio = MemoryBio(text);
  std::unique_ptr<X509, X509Free> leaf(PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr));
  if (leaf == nullptr || SSL_CTX_use_certificate(context, leaf.get()) != 1) {
    error = "the client certificate " + path + " holds no certificate: " + TakeOpenSslError("no PEM certificate");
    return false;
  }
  SSL_CTX_clear_chain_certs(context);
  for (;;) {
    X509* intermediate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (intermediate == nullptr) break;
    if (SSL_CTX_add0_chain_cert(context, intermediate) != 1) {
      X509_free(intermediate);
      error = "the client certificate " + path + " has a chain that cannot be used: " + TakeOpenSslError("bad chain");
      return false;
    }
  }
  // The end of the file ends the chain; a key after it is no error either.
  ERR_clear_error();
  return true;
}

bool UseKey(SSL_CTX* context, const std::string& path, const std::string& text, std::string& error) {
  auto bio = MemoryBio(text);
  bool asked = false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassphrase, &asked));
  if (key == nullptr) {
    ERR_clear_error();
    error = asked ? "the client key " + path + " is encrypted; give one without a passphrase"
                  : "the client key " + path + " holds no private key";
    return false;
  }
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    error = "the client key " + path + " does not belong to the client certificate";
    return false;
  }
  return true;
}

}  // namespace

bool UseClientIdentity(SSL_CTX* Context, const std::string& CertFile, const std::string& KeyFile,
                       std::string& Error) {
  ERR_clear_error();
  std::string chain;
  std::string key;
  bool used =
      ReadRegularFile(CertFile, "client certificate", chain, Error) && UseChain(Context, CertFile, chain, Error);
  if (used && KeyFile.empty()) {
    used = UseKey(Context, CertFile, chain, Error);
  } else if (used) {
    used = ReadRegularFile(KeyFile, "client key", key, Error) && UseKey(Context, KeyFile, key, Error);
  }
  // The key's bytes stay in the context alone.
  OPENSSL_cleanse(chain.data(), chain.size());
  OPENSSL_cleanse(key.data(), key.size());
  return used;
}

}  // namespace zavli
