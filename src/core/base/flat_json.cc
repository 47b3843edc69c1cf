#include "core/base/flat_json.h"

#include <string>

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

// A string starting at the opening quote. Runs between escapes are checked
// as UTF-8 once and appended whole.
std::optional<std::string> read_string(Cursor& c) {
  ++c.i;  // the opening quote
  std::string out;
  for (;;) {
    const std::size_t start = c.i;
    bool wide = false;
    while (!c.at_end()) {
      const auto ch = static_cast<unsigned char>(c.peek());
      if (ch == '"' || ch == '\\' || ch < 0x20) break;
      wide |= ch >= 0x80;
      ++c.i;
    }
    if (c.at_end()) return std::nullopt;
    const std::string_view run = c.text.substr(start, c.i - start);
    // A run ends at an ASCII byte, so it never splits a valid sequence.
    if (wide && !is_valid_utf8(run)) return std::nullopt;
    out.append(run);
    const char ch = c.peek();
    if (ch == '"') {
      ++c.i;
      return out;
    }
    if (ch != '\\' || c.i + 1 >= c.text.size()) return std::nullopt;  // a control character, or the end
    char decoded;
    switch (c.text[c.i + 1]) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      default: return std::nullopt;  // \u and anything invalid: the library decides
    }
    out += decoded;
    c.i += 2;
  }
}

std::optional<nlohmann::json> read_value(Cursor& c) {
  if (c.at_end()) return std::nullopt;
  if (c.peek() == '"') {
    auto s = read_string(c);
    if (!s) return std::nullopt;
    return nlohmann::json(std::move(*s));
  }
  if (c.take("null")) return nlohmann::json(nullptr);
  if (c.take("true")) return nlohmann::json(true);
  if (c.take("false")) return nlohmann::json(false);
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> parse_flat_object(std::string_view text) {
  Cursor c{text};
  c.skip_white_space();
  if (c.at_end() || c.peek() != '{') return std::nullopt;
  ++c.i;
  nlohmann::json out = nlohmann::json::object();
  c.skip_white_space();
  if (!c.at_end() && c.peek() == '}') {
    ++c.i;
  } else {
    for (;;) {
      c.skip_white_space();
      if (c.at_end() || c.peek() != '"') return std::nullopt;
      auto key = read_string(c);
      if (!key) return std::nullopt;
      c.skip_white_space();
      if (c.at_end() || c.peek() != ':') return std::nullopt;
      ++c.i;
      c.skip_white_space();
      auto value = read_value(c);
      if (!value || out.contains(*key)) return std::nullopt;
      out.emplace(std::move(*key), std::move(*value));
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
  return out;
}

}  // namespace qv::json
