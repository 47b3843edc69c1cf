/*
 * Computes a SHA-256 digest piece by piece through the Windows CNG library. The constructor opens
 * a provider and a hash object, update feeds bytes to it in call order, and finish ends the hash,
 * so it comes last and once. The methods use the handles unchecked because a failed construction
 * aborts the process.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "platform/sha256_stream.h"

namespace qv::platform {

struct Sha256Stream::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  // Without a hash object there is no safe answer to give.
  if (::BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
      ::BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
    std::abort();
}

Sha256Stream::~Sha256Stream() {
  // The hash object goes before the provider it was created from.
  if (state_->hash) ::BCryptDestroyHash(state_->hash);
  if (state_->alg) ::BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Sha256Stream::update(std::string_view bytes) {
  ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                   static_cast<ULONG>(bytes.size()), 0);
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest out{};
  ::BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  return out;
}

}  // namespace qv::platform
