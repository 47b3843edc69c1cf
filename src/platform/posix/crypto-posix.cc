#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>

#include "platform/crypto.h"

namespace qv::platform {
namespace {

// Fetched once: the one-shot SHA256() looks the algorithm up, under the
// library's lock, on every call.
const EVP_MD* sha256_method() {
  static EVP_MD* const method = [] {
    EVP_MD* m = ::EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // Without the digest there is no safe answer to give.
    if (m == nullptr) std::abort();
    return m;
  }();
  return method;
}

// Up to this many bytes libsodium's digest is the faster one where many
// threads hash at once (the bearer of every request): it keeps no shared
// state, while each OpenSSL 3 digest counts references on the one shared
// method object, which those threads fight over. Longer inputs take
// OpenSSL's several times faster code, which that cost no longer weighs on.
constexpr std::size_t kShortInputBytes = 256;

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  static_assert(sizeof(Sha256Digest) == crypto_hash_sha256_BYTES);
  Sha256Digest out{};
  if (bytes.size() <= kShortInputBytes) {
    ::crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
  }
  unsigned int len = 0;
  if (::EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256_method(), nullptr) != 1) std::abort();
  return out;
}

}  // namespace qv::platform
