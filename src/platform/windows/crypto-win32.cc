/*
 * Computes a SHA-256 digest in one pass through the system's CNG library, opening an algorithm
 * provider and a hash object for each call.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/crypto.h"

namespace qv::platform {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return out;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash object belongs to the provider, so it is destroyed before the provider is closed.
  if (::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
    ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                     static_cast<ULONG>(bytes.size()), 0);
    ::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
    ::BCryptDestroyHash(hash);
  }
  ::BCryptCloseAlgorithmProvider(alg, 0);
  return out;
}

}  // namespace qv::platform
