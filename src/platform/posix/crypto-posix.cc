#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>

#include "platform/crypto.h"

namespace qv::platform {
namespace {

// From this size on, a digest is worked out by OpenSSL (its SHA extensions
// code runs about five times as fast as libsodium's portable one: a file's
// content); below it, by libsodium. Measured here: 1 KiB takes 3.6 us in
// libsodium and 0.8 us in OpenSSL plus ~2 us of its contended reference
// count, so a whole-file read of a few KiB (its edit version) is already
// cheaper on OpenSSL.
constexpr std::size_t kLargeDigestBytes = 1024;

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

}  // namespace

// libsodium's SHA-256 keeps no shared state: the bearer of every request is
// hashed, on many threads at once, and the library digests of OpenSSL 3
// count references on one shared method object per call, which those
// threads fight over. A large input costs one such count for a long
// computation, so it goes to the faster code.
Sha256Digest sha256(std::string_view bytes) {
  static_assert(sizeof(Sha256Digest) == crypto_hash_sha256_BYTES);
  Sha256Digest out{};
  if (bytes.size() >= kLargeDigestBytes) {
    unsigned int len = 0;
    if (::EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                     sha256_method(), nullptr) != 1)
      std::abort();
    return out;
  }
  ::crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return out;
}

}  // namespace qv::platform
