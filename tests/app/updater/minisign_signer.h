// A signing key made at run time and signature files in the minisign
// format, for the release-signature tests (the private key never leaves
// memory).
#pragma once

#include <array>
#include <cstdlib>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <sodium.h>

#include "core/base/encoding.h"

namespace qv::test {

class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  ~TestSigner() { sodium_memzero(sk_.data(), sk_.size()); }

  // The setting's form: base64 of the two-line public-key file.
  std::string public_key_setting() const {
    std::vector<std::uint8_t> line{'E', 'd'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), pk_.begin(), pk_.end());
    std::string file = "untrusted comment: test public key\n" + base64_encode(line) + "\n";
    return base64_encode(as_bytes(file));
  }

  // base64 of the signature file over `data`; `prehashed` signs the
  // BLAKE2b-512 digest ("ED").
  std::string sign(std::span<const std::uint8_t> data, bool prehashed = true,
                   const std::string& trusted = "timestamp:1767225600\tfile:setup") const {
    std::array<std::uint8_t, 64> sig{};
    if (prehashed) {
      std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk_.data());
    }
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::vector<std::uint8_t> global_input(sig.begin(), sig.end());
    global_input.insert(global_input.end(), trusted.begin(), trusted.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), sk_.data());
    std::string file = "untrusted comment: signature from test key\n" + base64_encode(line) + "\ntrusted comment: " +
                       trusted + "\n" + base64_encode(global) + "\n";
    return base64_encode(as_bytes(file));
  }

 private:
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace qv::test
