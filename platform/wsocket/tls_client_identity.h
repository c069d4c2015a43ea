#pragma once

#include <string>

struct ssl_ctx_st;

namespace zavli {

// Makes every connection of Context present a client certificate when the
// server asks for one: the chain of CertFile (the certificate, then any
// intermediates after it, PEM) and the private key of KeyFile (PEM; empty:
// the key in CertFile). Both files are read without blocking and must be
// regular files; a key that is encrypted (it would need a passphrase, which
// nobody is there to type) or that does not belong to the certificate is
// refused. False with Error naming the file and the reason.
bool UseClientIdentity(ssl_ctx_st* Context, const std::string& CertFile, const std::string& KeyFile,
                       std::string& Error);

}  // namespace zavli
