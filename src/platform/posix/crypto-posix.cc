#include <openssl/evp.h>

#include <cstdlib>

#include "platform/crypto.h"

namespace qv::platform {
namespace {

// Fetched once: the one-shot SHA256() looks the algorithm up, under the
// library's lock, on every call (the bearer of every request is hashed).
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

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (::EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, sha256_method(), nullptr) != 1) std::abort();
  return out;
}

}  // namespace qv::platform
