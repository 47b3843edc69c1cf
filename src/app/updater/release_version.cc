/*
 * Parses and compares release versions, starting from the trimmed text without its leading v
 * marks. Comparison uses three numbers and a pre-release flag; the text after "-" or "+" is not
 * compared. manifest_version is the stricter entry for manifest text: it checks length and
 * characters before parsing and returns the bare text, not the numbers.
 */
#include "app/updater/release_version.h"

#include <charconv>
#include <tuple>

namespace qv::app::updater {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The result is a view into the caller's text and must not outlive it. Spaces go before the marks,
// so " v1" gives "1" but "v 1" gives " 1".
std::string_view bare_version(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  text = bare_version(text);
  ReleaseVersion v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.prerelease = true;
    text = text.substr(0, dash);
  }
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    // The digits are already checked, so what can fail here is a number beyond 64 bits.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

Result<std::string> manifest_version(std::string_view text) {
  const std::string_view bare = bare_version(text);
  if (bare.empty()) return fail("the manifest names no version");
  if (bare.size() > kVersionTextLimit)
    return fail("the manifest's version is longer than " + std::to_string(kVersionTextLimit) + " characters");
  for (char c : bare) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                       c == '+' || c == '-';
    if (!plain) return fail("the manifest's version holds characters other than letters, digits, '.', '+' and '-'");
  }
  if (!parse_release_version(bare)) return fail("the manifest's version `" + std::string(bare) + "` is not a release version");
  return std::string(bare);
}

bool is_newer_release(std::string_view latest, std::string_view current) {
  auto l = parse_release_version(latest);
  auto c = parse_release_version(current);
  if (!l || !c) return false;
  // Tuples compare from the left and by number, so 1.10.0 is newer than 1.9.9.
  auto ln = std::tie(l->major, l->minor, l->patch);
  auto cn = std::tie(c->major, c->minor, c->patch);
  if (ln != cn) return ln > cn;
  return c->prerelease && !l->prerelease;
}

}  // namespace qv::app::updater
