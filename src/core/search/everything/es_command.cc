/*
 * Builds the two texts of an Everything query and reads back the rows that es.exe exports. Both
 * builders trim the term and take the same fork: a plain term goes in unchanged, while any other
 * becomes a case-insensitive regex that matches it literally. They differ in escaping, with
 * backslashes for es.exe and hex codes for the message interface. Reading is all or nothing: one
 * malformed row fails the whole export.
 */
#include "core/search/everything/es_command.h"


#include "core/files/components.h"
#include "core/files/relative_path.h"
#include "core/base/strict_json.h"
#include "core/base/text.h"
#include "platform/fs.h"
#include "platform/unicode.h"

namespace qv::search::everything {

namespace fs = std::filesystem;

namespace {

std::string_view trimmed(std::string_view term) { return trim_white_space(term); }

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_letter_or_digit(char32_t c) {
  return c < 0x80 ? is_ascii_alnum(c) : platform::is_letter_or_number(c);
}

}  // namespace

std::optional<std::string> plain_search_term(std::string_view term) {
  const std::string_view t = trimmed(term);
  // Both tests come before decoding: `chars.front()` below needs at least one character, and
  // decoding needs valid UTF-8.
  if (t.empty() || !is_valid_utf8(t)) return std::nullopt;
  const std::u32string chars = utf8_decode(t);
  // The first character has the stricter rule: "a-b" is plain, but "-path" is refused here, so
  // es.exe cannot take it for an option.
  if (!is_letter_or_digit(chars.front())) return std::nullopt;
  for (char32_t c : chars)
    if (!is_letter_or_digit(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
  return std::string(t);
}

std::string escape_everything_regex(std::string_view term) {
  std::string out = "(?i)";
  // Going byte by byte is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
  // above and matches none of the listed ones. The term " a.b " becomes "(?i)a\.b".
  for (char c : trimmed(term)) {
    if (std::string_view("\\.^$|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> es_path_argument(const fs::path& folder) {
  auto text = path_to_utf8(folder);
  if (!text) return std::nullopt;
  return path_text_to_display(*text);
}

std::string everything_ipc_search_text(const std::optional<std::string>& folder_text, std::string_view term) {
  std::string out;
  if (folder_text) {
    out += '"';
    out += *folder_text;
    // "C:\src" gains a backslash, so that "C:\src2" does not match as well; "C:\" already ends in
    // one and stays as it is.
    if (folder_text->empty() || folder_text->back() != '\\') out += '\\';
    out += "\" ";
  }
  const std::string_view t = trimmed(term);
  if (t.empty()) return out;
  if (auto plain = plain_search_term(t)) {
    out += *plain;
    return out;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "regex:(?i)";
  // Hex codes keep spaces, quotes and "|" from being read as search syntax: "a b" gives
  // "regex:(?i)a\x20b". Bytes from 0x80 up pass through, which keeps UTF-8 characters whole.
  for (char ch : t) {
    // Without the cast a negative char would fail the 0x80 test and index `kHex` out of range.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || is_ascii_alnum(c)) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> es_query_arguments(const std::optional<std::string>& instance,
                                            const std::optional<fs::path>& folder, std::string_view term,
                                            std::uint32_t limit, const fs::path& export_file) {
  std::vector<std::string> args;
  if (instance) {
    args.push_back("-instance");
    args.push_back(*instance);
  }
  args.insert(args.end(), {"-timeout", "100", "-n", std::to_string(limit), "-no-result-error"});
  if (folder) {
    if (auto text = es_path_argument(*folder)) {
      args.push_back("-path");
      args.push_back(*text);
    }
  }
  args.push_back("-export-json");
  args.push_back(path_to_utf8(export_file).value_or(export_file.string()));
  // An empty term adds no argument, leaving the folder and the limit as the only bounds.
  if (!trimmed(term).empty()) {
    if (auto plain = plain_search_term(term)) {
      args.push_back(*plain);
    } else {
      args.push_back("-regex");
      args.push_back(escape_everything_regex(term));
    }
  }
  return args;
}

Result<std::vector<fs::path>> parse_everything_export_text(std::string_view bytes) {
  if (bytes.size() > kMaxExportBytes) return fail("Everything export too large");
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto doc = json::parse_document(bytes, {.strip_boms = false});
  if (!doc) return fail("invalid Everything export: " + doc.error().message);
  const json::Value& rows = doc->root();
  if (!rows.is_array()) return fail("invalid Everything export: not an array");
  std::vector<fs::path> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row.is_object()) return fail("invalid Everything export: a row is not an object");
    auto it = row.find("filename");
    // A row that names "filename" twice is refused, because a lookup would silently pick one of
    // the values.
    if (it == row.end() || !it->is_string() || doc->repeated(row, "filename"))
      return fail("invalid Everything export: a row has no single file name");
    out.push_back(path_from_text(it->get<std::string>()));
  }
  return out;
}

Result<std::vector<fs::path>> parse_everything_export(const fs::path& file) {
  auto bytes = platform::read_file(file, kMaxExportBytes);
  if (!bytes) {
    // The size is looked up only after a failed read, to choose between the two error texts.
    auto meta = platform::metadata(file);
    if (meta && meta->size > kMaxExportBytes) return fail("Everything export too large");
    return fail("Everything export missing or unreadable");
  }
  return parse_everything_export_text(*bytes);
}

}  // namespace qv::search::everything
