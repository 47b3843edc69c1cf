/*
 * Computes a SHA-256 over data that arrives in pieces, using OpenSSL's digest interface:
 * construction starts the digest, update feeds it in order and finish closes it.
 */
#include <openssl/evp.h>

#include <cstdlib>

#include "platform/sha256_stream.h"

namespace qv::platform {

struct Sha256Stream::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  state_->ctx = ::EVP_MD_CTX_new();
  // Without a digest context there is no safe answer to give.
  if (state_->ctx == nullptr || ::EVP_DigestInit_ex(state_->ctx, ::EVP_sha256(), nullptr) != 1)
    std::abort();
}

Sha256Stream::~Sha256Stream() { ::EVP_MD_CTX_free(state_->ctx); }

void Sha256Stream::update(std::string_view bytes) {
  ::EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

// Ends the digest, so call it once, after the last update.
Sha256Digest Sha256Stream::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  ::EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
  return out;
}

}  // namespace qv::platform
