// Release signatures in the minisign format, checked with libsodium:
// Ed25519 over the file itself ("Ed") or over its BLAKE2b-512 digest
// ("ED"), then the global signature over that signature and the trusted
// comment. The key id of the signature must be the key's.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv::app::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The configured key: base64 of the two-line public-key file (comment
// line, key line), or the key line alone.
Result<PublicKey> parse_public_key(std::string_view setting);

// `signature`: base64 of the signature file, or the file's text itself.
// Fails with the reason when the signature is malformed, made by another
// key or does not match the data.
Status verify_signature(const PublicKey& key, std::string_view signature, std::span<const std::uint8_t> data);

}  // namespace qv::app::updater
