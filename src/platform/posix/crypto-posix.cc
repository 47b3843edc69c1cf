// The low-level SHA-256 calls keep their state in the caller's context and
// dispatch straight to the CPU's SHA extensions: no method object, so no
// reference count shared between threads (which the EVP digests of
// OpenSSL 3 take on every call) and none of libsodium's portable code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "platform/crypto.h"

namespace qv::platform {

// The bearer of every request is hashed here, on many threads at once: a
// 40-byte secret takes about a tenth of libsodium's time, and a file's
// content about a fifth.
Sha256Digest sha256(std::string_view bytes) {
  static_assert(sizeof(Sha256Digest) == SHA256_DIGEST_LENGTH);
  Sha256Digest out{};
  SHA256_CTX ctx;
  // Without the digest there is no safe answer to give.
  if (::SHA256_Init(&ctx) != 1 || ::SHA256_Update(&ctx, bytes.data(), bytes.size()) != 1 ||
      ::SHA256_Final(reinterpret_cast<unsigned char*>(out.data()), &ctx) != 1)
    std::abort();
  ::OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

}  // namespace qv::platform
