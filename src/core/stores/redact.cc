/*
 * Masks secrets, addresses and paths by rewriting a text one rule at a time, each pass working on
 * the result of the one before. mask_log_line applies the registered secrets, then the token
 * prefixes, then the bare-token test; redact_secrets applies tokens, URLs, loopback addresses,
 * optionally paths, and last the length cut. The shared state is in the store: the secrets under
 * secrets_mutex and the recent records under mutex. Re-masking the records takes secrets_mutex as
 * a reader while mutex is held.
 */
#include "core/stores/redact.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "core/stores/log_store.h"
#include "core/base/secrets.h"
#include "core/base/text.h"
#include "platform/unicode.h"

namespace qv::stores {

namespace {

constexpr std::size_t kTokenChars = 43;

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Unlike is_token_char this leaves out "-" and "_", so a path right after one of them, as in
// "dir_/home/x", still counts as starting there.
bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// 。 」 】 ） ， ；
bool is_cjk_stop(char32_t c) {
  return c == U'\u3002' || c == U'\u300D' || c == U'\u3011' || c == U'\uFF09' || c == U'\uFF0C' ||
         c == U'\uFF1B';
}

bool is_white(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return platform::is_white_space(c);
}

bool ends_url(char32_t c) {
  switch (c) {
    // A reverse solidus ends a URL, so in JSON text the match stops before an escape such as \n.
    case '"': case '\'': case ')': case ',': case ';': case '>': case '\\': case ']': case '}':
      return true;
    default:
      return is_white(c) || is_cjk_stop(c);
  }
}

// The reverse solidus is no stop here, unlike in ends_url, because it separates folders in Windows
// paths.
bool ends_path(char32_t c) {
  switch (c) {
    case '\n': case '\r': case '"': case '\'': case ')': case ',': case ';': case ']': case '}':
      return true;
    default:
      return is_white(c) || is_cjk_stop(c);
  }
}

// utf8_next with the ASCII case inline: the scans below walk whole texts.
char32_t next_char(std::string_view text, std::size_t& i) {
  // Where char is signed, bytes from 0x80 up would be negative and pass the ASCII test without
  // this cast. The caller must ensure i < text.size().
  unsigned char b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return utf8_next(text, i);
}

bool is_bare_token(std::string_view text) {
  std::string_view t = trim_white_space(text);
  return t.size() == kTokenChars && std::all_of(t.begin(), t.end(), is_token_char);
}

// The search resumes behind each match in the source, so inserted text is not scanned again. An
// empty `value` would match at the same place without end; register_log_secret keeps empty secrets
// out of the list.
std::string replace_all(std::string_view text, std::string_view value, std::string_view with) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t p; (p = text.find(value, i)) != std::string_view::npos; i = p + value.size()) {
    out.append(text.substr(i, p - i));
    out.append(with);
  }
  out.append(text.substr(i));
  return out;
}

std::string mask_registered(const LogStore& store, std::string_view text) {
  std::string out(text);
  // Held over the whole loop, since register_log_secret may add to the list from another thread.
  ReaderLock lock(store.secrets_mutex);
  if (store.secrets.empty()) return out;
  const std::string hidden = localized_text(kRegisteredSecretHidden);
  for (const auto& secret : store.secrets)
    if (out.find(secret) != std::string::npos) out = replace_all(out, secret, hidden);
  return out;
}

std::string mask_both_prefixes(std::string_view text) {
  return mask_prefixed_tokens(mask_prefixed_tokens(text, kAgentTokenPrefix), kConsoleSessionPrefix);
}

std::string mask_loopback(std::string text) {
  static constexpr std::array<std::string_view, 3> kHosts = {"127.0.0.1:", "localhost:", "[::1]:"};
  for (std::string_view host : kHosts) {
    if (text.find(host) == std::string::npos) continue;
    std::string out;
    std::size_t i = 0;
    for (std::size_t p; (p = text.find(host, i)) != std::string::npos;) {
      std::size_t end = p + host.size();
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      out.append(text, i, p - i);
      // At least one digit must follow the colon: "localhost:8080/x" becomes "[local]/x", while
      // "localhost:abc" stays as it is.
      if (end > p + host.size()) out += "[local]";
      else out.append(host);
      i = end;
    }
    out.append(text, i);
    text = std::move(out);
  }
  return text;
}

// Byte offset of the first `n` characters of `text`.
std::size_t char_offset(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) utf8_next(text, i);
  return i;
}

bool path_starts_at(std::string_view text, std::size_t i) {
  static constexpr std::array<std::string_view, 8> kUnixRoots = {
      "/Users/", "/home/", "/Applications/", "/opt/", "/usr/", "/var/", "/etc/", "/private/"};
  std::string_view rest = text.substr(i);
  const bool after_non_word = i == 0 || !is_word_char(text[i - 1]);
  if (after_non_word && rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
      (rest[2] == '\\' || rest[2] == '/'))
    return true;
  // The extended-length Windows prefix, plain or with its reverse solidi doubled as in JSON text,
  // counts whatever character precedes it.
  if (rest.starts_with("\\\\?\\") || rest.starts_with("\\\\\\\\?\\\\")) return true;
  if (after_non_word && rest.starts_with('/'))
    for (std::string_view root : kUnixRoots)
      if (rest.starts_with(root)) return true;
  return false;
}

}  // namespace

std::string mask_prefixed_tokens(std::string_view text, std::string_view prefix) {
  if (prefix.empty() || text.find(prefix) == std::string_view::npos) return std::string(text);
  const std::string hidden = localized_text(kTokenHidden);
  std::string out;
  std::size_t i = 0;
  for (std::size_t p; (p = text.find(prefix, i)) != std::string_view::npos;) {
    out.append(text.substr(i, p - i));
    const std::size_t run = p + prefix.size();
    const std::size_t end = run + kTokenChars;
    // The test of `end` against the size must come before the loop, which reads text[k] up to
    // `end`. A 44th token character, or one just ahead of the prefix, means the run is no token.
    bool token = (p == 0 || !is_token_char(text[p - 1])) && end <= text.size() &&
                 (end == text.size() || !is_token_char(text[end]));
    for (std::size_t k = run; token && k < end; ++k) token = is_token_char(text[k]);
    if (token) {
      out += hidden;
      i = end;
    } else {
      // Only the prefix is passed over, so another prefix within the following 43 characters is
      // still found.
      out.append(prefix);
      i = run;
    }
  }
  out.append(text.substr(i));
  return out;
}

std::string mask_urls(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    std::size_t a = text.find("https://", i);
    std::size_t b = text.find("http://", i);
    // npos is the largest value of its type, so the minimum is the nearer match, and npos only
    // when both schemes are absent. Comparing p with a then picks the scheme length to skip.
    std::size_t p = std::min(a, b);
    if (p == std::string_view::npos) break;
    out.append(text.substr(i, p - i));
    out += "[url]";
    std::size_t j = p + (p == a ? 8 : 7);
    while (j < text.size()) {
      std::size_t next = j;
      if (ends_url(next_char(text, next))) break;
      j = next;
    }
    i = j;
  }
  out.append(text.substr(i));
  return out;
}

// For "C:\My Files\a.txt ok" the first space is crossed because "Files\a.txt" holds a reverse
// solidus; the second is not, because "ok" holds none, and the result is 17.
std::size_t path_extent(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    char32_t c = next_char(text, next);
    if (c == ' ') {
      // A following word with a reverse solidus continues the path (a folder
      // name with a space); any other word ends it before the space.
      std::size_t k = next;
      bool backslash = false;
      while (k < text.size()) {
        std::size_t m = k;
        char32_t d = next_char(text, m);
        if (ends_path(d)) break;
        backslash = backslash || d == '\\';
        k = m;
      }
      if (!backslash) break;
      i = k;
      continue;
    }
    if (ends_path(c)) break;
    i = next;
  }
  if (i < text.size() && text[i] == '"') {
    // An odd number of reverse solidi before the quotation mark means that the last one escapes it
    // and belongs to the surrounding text; an even number is made of escaped pairs and stays in
    // the path. For /tmp/a\" the result is 6.
    std::size_t slashes = 0;
    while (slashes < i && text[i - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) --i;
  }
  return i;
}

std::string mask_paths(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (path_starts_at(text, i)) {
      if (std::size_t n = path_extent(text.substr(i)); n > 0) {
        out += "[path]";
        i += n;
        continue;
      }
    }
    std::size_t next = i;
    next_char(text, next);
    out.append(text.substr(i, next - i));
    i = next;
  }
  return out;
}

RedactedText redact_secrets(std::string_view text, bool mask_paths_too, std::size_t max_chars) {
  std::string s = mask_loopback(mask_urls(mask_both_prefixes(text)));
  if (mask_paths_too) s = mask_paths(s);
  // No text has more characters than bytes.
  if (s.size() <= max_chars || utf8_length(s) <= max_chars) return {std::move(s), false};
  if (max_chars == 0) return {std::string(), true};
  // The ellipsis counts towards the limit: with max_chars 5, "abcdefg" becomes "abcd…". Zero has
  // returned above, so the subtraction cannot wrap, and char_offset keeps the cut from splitting a
  // multi-byte character.
  s.resize(char_offset(s, max_chars - 1));
  s += "\u2026";
  return {std::move(s), true};
}

std::string redact_text(std::string_view text, std::string_view value, bool path_like,
                        bool escaped) {
  if (value.empty()) return std::string(text);
  std::string out;
  std::size_t i = 0;
  for (std::size_t p; (p = text.find(value, i)) != std::string_view::npos;) {
    out.append(text.substr(i, p - i));
    out += "[redacted]";
    std::size_t j = p + value.size();
    if (path_like && j < text.size()) {
      std::string_view rest = text.substr(j);
      // In escaped text a single reverse solidus begins an escape such as \n, so only a doubled
      // one continues the path. In plain text \" is read as an escaped quotation mark and ends the
      // match.
      bool continues = rest[0] == '/' ||
                       (escaped ? rest.starts_with("\\\\")
                                : rest[0] == '\\' && !rest.starts_with("\\\""));
      if (continues) j += path_extent(rest);
    }
    i = j;
  }
  out.append(text.substr(i));
  return out;
}

std::string read_log_history(const LogStore& store, std::string_view text) {
  return mask_registered(store, text);
}

std::string mask_log_line(const LogStore& store, std::string_view text) {
  // Every line of both logs passes here: copied once, and again only where
  // something is masked.
  std::string out = mask_registered(store, text);
  for (std::string_view prefix : {kAgentTokenPrefix, kConsoleSessionPrefix})
    if (out.find(prefix) != std::string::npos) out = mask_prefixed_tokens(out, prefix);
  // A bare token has no prefix for the loop above to find, so it needs a test of its own. The
  // replacement also drops the white space around it.
  if (is_bare_token(out)) return localized_text(kTokenHidden);
  return out;
}

void register_log_secret(LogStore& store, std::string_view secret) {
  if (secret.empty()) return;
  {
    WriterLock lock(store.secrets_mutex);
    if (std::find(store.secrets.begin(), store.secrets.end(), secret) != store.secrets.end())
      return;
    store.secrets.emplace_back(secret);
  }
  // The writer lock must be released by now: mask_log_line takes secrets_mutex as a reader for
  // each record, and this thread could otherwise block itself.
  MutexLock lock(store.mutex);
  for (auto& record : store.state.recent) record.text = mask_log_line(store, record.text);
}

}  // namespace qv::stores
