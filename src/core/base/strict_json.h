// Strict reading of JSON records: the stores and the window's command
// arguments are read field by field with the same rules and the same
// error wording everywhere.
//
// parse_document() keeps, beside the value tree, which keys occurred more
// than once in which object, so that each record decides for itself: a
// record's field given twice is refused ("duplicate field `x`"), while an
// alias map keeps its later entry. parse_strict() refuses a repeated key
// at any level.
//
// A record is read, given as an object or, where the record allows it, as
// an array of its values in field order, through its field table
// (core/base/record_table.h). Error texts follow one wording: "missing
// field `x`", "duplicate field `x`", "unknown field `x`, expected one of
// `a`, `b`", "unknown variant `x`, expected `a` or `b`", "invalid type:
// string \"x\", expected a boolean", "invalid value: integer `70000`,
// expected u16", "invalid length 2, expected struct X with 3 elements".
//
// Nothing here throws: the JSON library's exceptions stop at this module.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace qv::json {

using Value = nlohmann::ordered_json;

// Every leading U+FEFF dropped (any number of them).
std::string_view strip_leading_boms(std::string_view text);

enum class ParseErrorKind : std::uint8_t {
  syntax,         // not JSON, or something other than white space after the value
  unexpected_end,  // the text ends inside the value
};

struct ParseError {
  ParseErrorKind kind = ParseErrorKind::syntax;
  std::string message;
};

// A parsed value tree that remembers repeated keys. Moving a Document
// keeps the identity of its nodes; copies are not offered.
class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Value& root() const { return *root_; }
  // Moves the value tree out; the repeat records stay with the document.
  Value take_root() { return std::move(*root_); }

  // True when `key` occurred more than once in `object`, a node of this
  // document's tree; the tree holds the last value given for it.
  bool repeated(const Value& object, std::string_view key) const;
  // The repeated keys of `object` in the order their second occurrence
  // was read; empty for anything that is not an object of this tree.
  std::span<const std::string> repeated_keys(const Value& object) const;
  // The first repeated key anywhere, in reading order; empty when none.
  const std::string* first_repeated_key() const;

 private:
  friend class DocumentBuilder;
  std::unique_ptr<Value> root_;
  std::unordered_map<const void*, std::vector<std::string>> repeats_;
  std::vector<std::string> repeat_order_;
};

struct ParseOptions {
  bool strip_boms = true;  // drop leading U+FEFF characters first
};

// One JSON value; only JSON white space may surround it.
std::expected<Document, ParseError> parse_document(std::string_view text, ParseOptions options = {});

// parse_document(), then refuses a key repeated anywhere with
// "duplicate field `key`".
Result<Value> parse_strict(std::string_view text, ParseOptions options = {});

// How one value is named in an "invalid type" text: "string \"x\"",
// "integer `5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe_unexpected(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);

// ---- values ----

Result<bool> read_bool(const Value& v);
Result<std::string> read_string(const Value& v);

// An integer in [0, max]; `type_name` names the range in the error ("u16").
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view type_name);
template <class UInt>
Result<UInt> read_uint(const Value& v) {
  static_assert(std::is_unsigned_v<UInt>);
  constexpr std::string_view name = sizeof(UInt) == 1 ? "u8"
                                    : sizeof(UInt) == 2 ? "u16"
                                    : sizeof(UInt) == 4 ? "u32"
                                                        : "u64";
  auto r = read_unsigned(v, std::numeric_limits<UInt>::max(), name);
  if (!r) return fail(r.error());
  return static_cast<UInt>(*r);
}

// One of `variants`, as its text or as an object whose only key is the
// text and whose value is null. Returns the variant's index.
Result<std::size_t> read_enum(const Value& v, std::string_view enum_name,
                              std::span<const std::string_view> variants);

// An object of texts. A repeated key keeps its later value.
Result<std::map<std::string, std::string>> read_string_map(const Value& v);
// An array of texts, in order.
Result<std::vector<std::string>> read_string_list(const Value& v);

// "`a`, `b`, `c`" — the list form used in unknown-field texts.
std::string quoted_list(std::span<const std::string_view> names);

// ---- records ----
// Records are read through their field tables (core/base/record_table.h).

enum class UnknownKeys : std::uint8_t { refuse, skip };

// "missing field `name`".
std::string missing_field(std::string_view name);
// "duplicate field `name`".
std::string duplicate_field(std::string_view name);

// ---- writing ----

// Pretty-printed with a two-space indent, no newline at the end,
// characters outside ASCII written as UTF-8.
std::string pretty(const Value& v);
std::string pretty(const nlohmann::json& v);

}  // namespace qv::json
