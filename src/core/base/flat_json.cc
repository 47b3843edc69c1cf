#include "core/base/flat_json.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "core/base/json_text.h"
#include "core/base/text.h"

namespace qv::json {
namespace {

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Cursor {
  std::string_view text;
  std::size_t i = 0;

  bool at_end() const { return i >= text.size(); }
  char peek() const { return text[i]; }
  void skip_white_space() {
    while (i < text.size() && is_json_white_space(text[i])) ++i;
  }
  bool take(std::string_view word) {
    if (text.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
};

// The byte a short escape ("\n") stands for; none for \u and anything
// invalid, which the library decides on.
std::optional<char> short_escape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

// A checked string: its raw content lies in [begin, end) of the text.
struct RawString {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Checks the string whose opening quote is at the cursor and moves past
// its closing quote: plain runs of valid UTF-8 and short escapes only.
std::optional<RawString> scan_string(Cursor& c) {
  ++c.i;  // the opening quote
  RawString r{c.i, 0};
  for (;;) {
    const std::size_t start = c.i;
    bool wide = false;
    c.i = string_run_end(c.text, c.i, wide);
    if (c.at_end()) return std::nullopt;
    // A run ends at an ASCII byte, so it never splits a valid sequence.
    if (wide && !is_valid_utf8(c.text.substr(start, c.i - start))) return std::nullopt;
    const char ch = c.peek();
    if (ch == '"') {
      r.end = c.i++;
      return r;
    }
    // A control character, the end, or an escape the library decides on.
    if (ch != '\\' || c.i + 1 >= c.text.size() || !short_escape(c.text[c.i + 1])) return std::nullopt;
    c.i += 2;
  }
}

// The content of a checked string.
std::string decoded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (;;) {
    const std::size_t k = raw.find('\\');
    out.append(raw.substr(0, k));
    if (k == std::string_view::npos) return out;
    out += *short_escape(raw[k + 1]);
    raw.remove_prefix(k + 2);
  }
}

// The content of a checked string of `text`, moved to its front; `text`
// is then exactly that content. The writing position stays behind the
// reading one (the opening quote comes first, each escape shrinks), so
// nothing is overwritten before it is read.
void decode_to_front(std::string& text, RawString r) {
  char* d = text.data();
  std::size_t out = 0;
  std::size_t i = r.begin;
  while (i < r.end) {
    const void* hit = std::memchr(d + i, '\\', r.end - i);
    const std::size_t stop = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - d) : r.end;
    std::memmove(d + out, d + i, stop - i);
    out += stop - i;
    if (stop == r.end) break;
    d[out++] = *short_escape(d[stop + 1]);
    i = stop + 2;
  }
  text.resize(out);
}

std::optional<nlohmann::json> read_literal(Cursor& c) {
  if (c.take("null")) return nlohmann::json(nullptr);
  if (c.take("true")) return nlohmann::json(true);
  if (c.take("false")) return nlohmann::json(false);
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> parse_flat_object(std::string& text) {
  Cursor c{text};
  c.skip_white_space();
  if (c.at_end() || c.peek() != '{') return std::nullopt;
  ++c.i;
  nlohmann::json out = nlohmann::json::object();
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  // String values are filled in once the whole text has been checked
  // (the members of a map keep their place).
  struct PendingString {
    nlohmann::json* slot;
    RawString raw;
  };
  std::vector<PendingString> strings;
  c.skip_white_space();
  if (!c.at_end() && c.peek() == '}') {
    ++c.i;
  } else {
    for (;;) {
      c.skip_white_space();
      if (c.at_end() || c.peek() != '"') return std::nullopt;
      auto key = scan_string(c);
      if (!key) return std::nullopt;
      c.skip_white_space();
      if (c.at_end() || c.peek() != ':') return std::nullopt;
      ++c.i;
      c.skip_white_space();
      if (c.at_end()) return std::nullopt;
      std::optional<RawString> string_value;
      std::optional<nlohmann::json> literal;
      if (c.peek() == '"') {
        string_value = scan_string(c);
        if (!string_value) return std::nullopt;
      } else {
        literal = read_literal(c);
        if (!literal) return std::nullopt;
      }
      auto [it, inserted] = members.emplace(decoded(c.text.substr(key->begin, key->end - key->begin)),
                                            literal ? std::move(*literal) : nlohmann::json());
      if (!inserted) return std::nullopt;
      if (string_value) strings.push_back({&it->second, *string_value});
      c.skip_white_space();
      if (c.at_end()) return std::nullopt;
      if (c.peek() == ',') {
        ++c.i;
        continue;
      }
      if (c.peek() != '}') return std::nullopt;
      ++c.i;
      break;
    }
  }
  c.skip_white_space();
  if (!c.at_end()) return std::nullopt;

  // The longest string takes the text's buffer when it is most of the text
  // (a file's content); the others are copied.
  const PendingString* in_place = nullptr;
  for (const PendingString& s : strings)
    if (2 * (s.raw.end - s.raw.begin) >= text.size() &&
        (!in_place || s.raw.end - s.raw.begin > in_place->raw.end - in_place->raw.begin))
      in_place = &s;
  for (const PendingString& s : strings)
    if (&s != in_place) *s.slot = decoded(c.text.substr(s.raw.begin, s.raw.end - s.raw.begin));
  if (in_place) {
    decode_to_front(text, in_place->raw);
    *in_place->slot = std::move(text);
  }
  return out;
}

}  // namespace qv::json
