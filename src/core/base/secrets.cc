/*
 * Makes agent-token secrets and checks the fields entered for a token record.
 * new_agent_token_secret draws one random text and derives the hash, digest and hint from it, so
 * the four belong together. The validators trim first, then measure, then refuse control and
 * invisible characters, and return the cleaned copy; callers must keep that copy and not their
 * input.
 */
#include "core/base/secrets.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/base/language.h"
#include "core/base/digest.h"
#include "core/base/encoding.h"
#include "core/base/text.h"
#include "platform/random.h"

namespace qv {

namespace {

constexpr Message kRandomUnavailable{{"系统随机数源不可用", "The system randomness source is unavailable",
                                      "システムの乱数ソースを利用できません", "시스템 난수 소스를 사용할 수 없습니다"}};
// The limits are written out in these texts, so a changed bound in the validators must be changed
// here in all four languages as well.
constexpr Message kNameLength{{"Velk 名称必须为 1 到 32 个字符", "The Velk name must be 1 to 32 characters",
                               "Velk の名前は 1〜32 文字にしてください", "Velk 이름은 1~32자여야 합니다"}};
constexpr Message kNameControl{{"Velk 名称包含不允许的控制字符", "The Velk name contains disallowed control characters",
                                "Velk の名前に使用できない制御文字が含まれています",
                                "Velk 이름에 허용되지 않는 제어 문자가 있습니다"}};
constexpr Message kNoteLength{{"备注不能超过 48 个字符", "The note cannot exceed 48 characters",
                               "メモは 48 文字以内にしてください", "메모는 48자를 넘을 수 없습니다"}};
constexpr Message kNoteControl{{"备注包含不允许的控制字符", "The note contains disallowed control characters",
                                "メモに使用できない制御文字が含まれています", "메모에 허용되지 않는 제어 문자가 있습니다"}};
constexpr Message kScopeEmpty{{"请至少选择一个已授权文件夹，或设置为跟随全局授权",
                               "Select at least one authorized folder, or set it to follow the global authorization",
                               "許可済みフォルダーを 1 つ以上選ぶか、全体の許可に従うよう設定してください",
                               "승인된 폴더를 하나 이상 선택하거나 전역 권한을 따르도록 설정하세요"}};
constexpr Message kAliasInvalid{{"文件夹别名无效", "The folder alias is invalid", "フォルダーの別名が無効です",
                                 "폴더 별칭이 올바르지 않습니다"}};
constexpr Message kScopeInvalid{{"文件夹范围无效", "The folder scope is invalid", "フォルダーの範囲が無効です",
                                 "폴더 범위가 올바르지 않습니다"}};

}  // namespace

bool is_refused_character(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool contains_refused_character(std::string_view text) {
  for (char32_t c : utf8_decode(text))
    if (is_refused_character(c)) return true;
  return false;
}

std::string generate_random_token() {
  for (;;) {
    std::uint8_t bytes[32];
    if (auto r = platform::fill_random(bytes); !r) {
      std::fprintf(stderr, "%s (%d)\n", localized_text(kRandomUnavailable).c_str(), r.error().code);
      std::abort();
    }
    std::string text = base64url_encode_nopad(bytes);
    // The first character comes from the top six bits of the first byte. "-" encodes 62, so first
    // bytes 0xF8 to 0xFB, one draw in 64 on average, are thrown away.
    if (text.front() != '-') return text;
  }
}

std::string agent_token_hint(std::string_view secret) {
  std::string_view rest = secret;
  // A token text without the prefix gives the same hint as the full secret. "vlk_abcdefghij"
  // leaves "abcdefghij" and yields "vlk_abcd…ghij".
  if (secret.size() >= 4 && secret.substr(0, 4) == kAgentTokenPrefix) rest = secret.substr(4);
  std::string hint(kAgentTokenPrefix);
  if (rest.size() > 7) {
    hint.append(rest.substr(0, 4));
    hint.append("\u2026");
    hint.append(rest.substr(rest.size() - 4));
  } else {
    hint.append("\u2026");
  }
  return hint;
}

NewAgentTokenSecret new_agent_token_secret() {
  NewAgentTokenSecret out;
  out.secret = std::string(kAgentTokenPrefix) + generate_random_token();
  // The digest covers the prefix too, so a token must be hashed whole to match the stored value.
  auto d = sha256_digest_hex(out.secret);
  out.token_hash = d.hex;
  out.token_digest = d.digest;
  out.token_hint = agent_token_hint(out.secret);
  return out;
}

Result<std::string> validate_display_name(std::string_view name) {
  std::string_view t = trim_white_space(name);
  // Counted after trimming, so a name of only white space gets the length message.
  std::size_t n = utf8_length(t);
  if (n < 1 || n > 32) return fail(localized_text(kNameLength));
  if (contains_refused_character(t)) return fail(localized_text(kNameControl));
  return std::string(t);
}

Result<std::string> validate_token_note(std::string_view note) {
  std::string_view t = trim_white_space(note);
  // There is no lower bound: an empty note passes.
  if (utf8_length(t) > 48) return fail(localized_text(kNoteLength));
  if (contains_refused_character(t)) return fail(localized_text(kNoteControl));
  return std::string(t);
}

Result<std::optional<std::set<std::string>>> validate_token_folder_scope(
    const std::optional<std::set<std::string>>& roots) {
  if (!roots) return std::optional<std::set<std::string>>{};
  // An empty set is refused and not read as none, because none means following the global policy.
  if (roots->empty()) return fail(localized_text(kScopeEmpty));
  std::set<std::string> normalized;
  for (const std::string& entry : *roots) {  // ascending order
    std::string_view t = trim_white_space(entry);
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.size() < 1 || t.size() > 512) return fail(localized_text(kAliasInvalid));
    if (t.find(':') != std::string_view::npos || t.find('\\') != std::string_view::npos)
      return fail(localized_text(kAliasInvalid));
    if (contains_refused_character(t)) return fail(localized_text(kAliasInvalid));
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      auto slash = t.find('/', start);
      parts.push_back(t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // A doubled slash shows up as an empty part: "docs//a" splits into "docs", "" and "a" and is
    // refused, not collapsed. Refusing ".." keeps an entry from naming a folder above its alias.
    for (auto p : parts)
      if (p.empty() || p == "." || p == "..") return fail(localized_text(kScopeInvalid));
    if (parts.front().size() > 64) return fail(localized_text(kAliasInvalid));
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += '/';
      joined.append(parts[i]);
    }
    normalized.insert(std::move(joined));
  }
  std::set<std::string> kept;
  // A prefix sorts before whatever extends it, so a covering entry is already in kept when a
  // covered one comes. The whole of kept is searched, not just its last entry: "docs", "docs-old",
  // "docs/a" sort in this order, as '-' is below '/', and "docs/a" must still be dropped for
  // "docs".
  for (const std::string& e : normalized) {
    bool covered = false;
    for (const std::string& k : kept)
      if (e == k || (e.size() > k.size() && e.compare(0, k.size(), k) == 0 && e[k.size()] == '/')) {
        covered = true;
        break;
      }
    if (!covered) kept.insert(e);
  }
  return std::optional<std::set<std::string>>(std::move(kept));
}

}  // namespace qv
