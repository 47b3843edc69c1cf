/*
 * Checks minisign signatures in two steps. Reading needs only the public key: it unpacks the
 * four-line text, matches the key id and verifies the global signature covering the trusted
 * comment. The resulting object keeps a copy of the key, so the file can be verified after its
 * download without passing the key again. The reading step also initialises libsodium, and the
 * private constructor makes it the way to obtain an object for file verification.
 */
#include "app/updater/signature.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "platform/fs.h"

namespace qv::app::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines are views, so the text must outlive them. Blank lines are dropped only at the end;
// inner ones stay, which keeps the positions that read relies on.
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
  // A key line alone ends up here: it may decode as base64, but its bytes do not begin with the
  // comment prefix, so it is returned undecoded.
  return std::string(value);
}

bool sodium_ready() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. The static runs it once, also under concurrent calls, and remembers a failure too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view setting) {
  if (trim_ascii(setting).empty()) return fail("no public key is configured");
  const std::string text = file_text(setting);
  auto lines = lines_of(text);
  if (lines.empty()) return fail("the public key is empty");
  // Taking the last line serves both the two-line file and the lone key line. The 42 bytes are 2
  // of algorithm, 8 of key id and 32 of key.
  auto bytes = base64_decode(trim_ascii(lines.back()));
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<ReleaseSignature> ReleaseSignature::read(const PublicKey& key, std::string_view signature) {
  if (!sodium_ready()) return fail("the signature library could not start");
  const std::string text = file_text(signature);
  auto lines = lines_of(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in this order.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature file");
  auto sig = base64_decode(trim_ascii(lines[1]));
  auto global = base64_decode(trim_ascii(lines[3]));
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a bare
  // 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail("the signature is malformed");
  ReleaseSignature out;
  out.prehashed_ = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!out.prehashed_ && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return fail("the signature algorithm is not supported");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return fail("the signature was made with another key");
  std::memcpy(out.ed_.data(), sig->data() + 10, 64);
  out.key_ = key;

  // The trusted comment is signed together with the signature.
  out.comment_ = std::string(lines[2].substr(kTrusted.size()));
  // The signed bytes are the 64 signature bytes followed by the comment without its prefix and
  // line ending; any other byte makes the check fail.
  std::vector<std::uint8_t> signed_part(out.ed_.begin(), out.ed_.end());
  signed_part.insert(signed_part.end(), out.comment_.begin(), out.comment_.end());
  if (crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(), key.key.data()))
    return fail("the trusted comment's signature does not match");
  return out;
}

std::optional<std::string_view> ReleaseSignature::comment_field(std::string_view name) const {
  std::string_view rest = comment_;
  while (true) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    // The size test keeps the index in range. "version:" matches with an empty value, "version2:x"
    // does not match "version", and the first matching field wins. The returned view lives only as
    // long as this object's comment_.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return field.substr(name.size() + 1);
    if (tab == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(tab + 1);
  }
}

Status ReleaseSignature::verify_file(const std::filesystem::path& file) const {
  auto opened = platform::ReadOnlyFile::open_no_follow(file);
  if (!opened) return fail("the downloaded file cannot be read: " + opened.error().message());
  auto size = opened->size();
  if (!size) return fail("the downloaded file cannot be read: " + size.error().message());
  constexpr std::size_t kBlock = 1 << 20;
  int bad;
  if (prehashed_) {
    crypto_generichash_state state;
    // No key and a 64-byte result: the digest must be made exactly as the signer made it.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> block(kBlock);
    // The last block is shortened to what is left: 2.5 MiB is read as 1, 1 and 0.5 MiB. An empty
    // file skips the loop and gets the digest of no bytes.
    for (std::uint64_t at = 0; at < *size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, *size - at));
      if (auto r = opened->read_exact_at(at, block.data(), n); !r)
        return fail("the downloaded file cannot be read: " + r.error().message());
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()), n);
      at += n;
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    // libsodium returns 0 for a valid signature, hence the name.
    bad = crypto_sign_verify_detached(ed_.data(), digest.data(), digest.size(), key_.key.data());
  } else {
    std::vector<char> whole(static_cast<std::size_t>(*size));
    if (auto r = opened->read_exact_at(0, whole.data(), whole.size()); !r)
      return fail("the downloaded file cannot be read: " + r.error().message());
    bad = crypto_sign_verify_detached(ed_.data(), reinterpret_cast<const unsigned char*>(whole.data()), whole.size(),
                                      key_.key.data());
  }
  if (bad) return fail("the signature does not match the file");
  return {};
}

}  // namespace qv::app::updater
