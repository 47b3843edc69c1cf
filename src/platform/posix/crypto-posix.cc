#include <sodium.h>

#include "platform/crypto.h"

namespace qv::platform {

// libsodium's SHA-256 keeps no shared state: the bearer of every request is
// hashed, on many threads at once, and the library digests of OpenSSL 3
// count references on one shared method object per call, which those
// threads fight over.
Sha256Digest sha256(std::string_view bytes) {
  static_assert(sizeof(Sha256Digest) == crypto_hash_sha256_BYTES);
  Sha256Digest out{};
  ::crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

}  // namespace qv::platform
