#include "app/updater/signature.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

#include "core/base/encoding.h"
#include "core/base/text.h"

namespace qv::app::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A setting or manifest field holds either the file's text or its base64.
std::string file_text(std::string_view value) {
  value = trim_ascii(value);
  if (value.starts_with(kUntrusted)) return std::string(value);
  if (auto bytes = base64_decode(value)) {
    std::string text(bytes->begin(), bytes->end());
    if (std::string_view(text).starts_with(kUntrusted)) return text;
  }
  return std::string(value);
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view setting) {
  if (trim_ascii(setting).empty()) return fail("no public key is configured");
  const std::string text = file_text(setting);
  auto lines = lines_of(text);
  if (lines.empty()) return fail("the public key is empty");
  auto bytes = base64_decode(trim_ascii(lines.back()));
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Status verify_signature(const PublicKey& key, std::string_view signature, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return fail("the signature library could not start");
  const std::string text = file_text(signature);
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature file");
  auto sig = base64_decode(trim_ascii(lines[1]));
  auto global = base64_decode(trim_ascii(lines[3]));
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail("the signature is malformed");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return fail("the signature algorithm is not supported");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fail("the signature was made with another key");
  const std::uint8_t* ed = sig->data() + 10;

  int bad;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(ed, digest.data(), digest.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(ed, data.data(), data.size(), key.key.data());
  }
  if (bad) return fail("the signature does not match the file");

  // The trusted comment is signed together with the signature.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_part(ed, ed + 64);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()))
    return fail("the trusted comment's signature does not match");
  return {};
}

}  // namespace qv::app::updater
