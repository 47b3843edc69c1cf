// Release signatures in the minisign format, checked with libsodium:
// Ed25519 over the file itself ("Ed") or over its BLAKE2b-512 digest
// ("ED"), then the global signature over that signature and the trusted
// comment. The key id of the signature must be the key's.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// A signature checked as far as it goes without the signed file: its
// form, its key id and the global signature, so the trusted comment is
// known to be the signer's before anything is downloaded.
class ReleaseSignature {
 public:
  // `signature`: base64 of the signature file, or the file's text itself.
  // Fails with the reason when it is malformed, made by another key or its
  // trusted comment was altered.
  static Result<ReleaseSignature> read(const PublicKey& key, std::string_view signature);

  const std::string& trusted_comment() const { return comment_; }
  // The value of the comment's tab-separated field "name:value", if any.
  std::optional<std::string_view> comment_field(std::string_view name) const;

  // The signature holds for the file's bytes as they are on the disk. A
  // digest signature reads the file in blocks; the legacy form signs the
  // bytes themselves and so reads the whole file into memory.
  Status verify_file(const std::filesystem::path& file) const;

 private:
  ReleaseSignature() = default;
  PublicKey key_;
  bool prehashed_ = true;
  std::array<std::uint8_t, 64> ed_{};
  std::string comment_;
};

}  // namespace qv::app::updater
