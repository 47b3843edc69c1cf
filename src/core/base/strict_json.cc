/*
 * Parses JSON text into a tree that also remembers repeated keys, and reads typed values out of it
 * with ready error texts. parse_document feeds the library's parse events to DocumentBuilder,
 * which fills containers in place and keeps a stack of the open ones. parse_strict builds on it
 * and turns the first repeated key into an error. The read functions take a node and return either
 * its value or a message that tells what was wrong with it.
 */
#include "core/base/strict_json.h"

#include <fmt/format.h>

#include <algorithm>

namespace qv::json {

// The view is only narrowed and nothing is copied, so the result lives as long as the caller's
// bytes.
std::string_view strip_leading_boms(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// root_ is on the heap, so moving a Document leaves its tree, and the addresses that repeats_ is
// keyed by, where they are.
Document::Document() : root_(std::make_unique<Value>()) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace {

const void* object_identity(const Value& v) {
  if (!v.is_object()) return nullptr;
  // The address of the object serves as its identity. A copied Value gets an object of its own, so
  // repeats must be looked up with a node of the parsed tree, not with a copy.
  return &v.get_ref<const Value::object_t&>();
}

}  // namespace

bool Document::repeated(const Value& object, std::string_view key) const {
  for (const std::string& k : repeated_keys(object))
    if (k == key) return true;
  return false;
}

std::span<const std::string> Document::repeated_keys(const Value& object) const {
  // The returned span points into repeats_, so it must not outlive the Document.
  auto it = repeats_.find(object_identity(object));
  if (it == repeats_.end()) return {};
  return it->second;
}

const std::string* Document::first_repeated_key() const {
  return repeat_order_.empty() ? nullptr : &repeat_order_.front();
}

// Builds the tree from the parser's events. Containers are filled in
// place; a key that repeats replaces the earlier value and is recorded.
class DocumentBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit DocumentBuilder(Document& doc, std::size_t input_size) : doc_(doc), input_size_(input_size) {}

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool b) { return place(Value(b)); }
  bool number_integer(number_integer_t n) { return place(Value(n)); }
  bool number_unsigned(number_unsigned_t n) { return place(Value(n)); }
  bool number_float(number_float_t f, const string_t&) { return place(Value(f)); }
  bool string(string_t& s) { return place(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(string_t& k) {
    // One slot is enough for nested objects: a container is placed, using its key, when it starts,
    // before any inner key arrives.
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_.message = ex.what();
    // The library prefixes its texts with "[json.exception.parse_error.101] ".
    if (auto pos = error_.message.find("] "); error_.message.starts_with("[json.exception") && pos != std::string::npos)
      error_.message.erase(0, pos + 2);
    // The parser has read past the last character when the text ends early.
    error_.kind = position > input_size_ ? ParseErrorKind::unexpected_end : ParseErrorKind::syntax;
    failed_ = true;
    // False stops the parser, so error_ keeps the first error.
    return false;
  }

  bool failed() const { return failed_; }

  // Records the repeats by the identity of their objects, once the tree is
  // complete and no container moves any more.
  void finish() {
    for (const Repeat& r : repeats_) {
      const Value* node = doc_.root_.get();
      for (std::size_t i : r.path)
        node = node->is_array() ? &(*node)[i] : &(node->get_ref<const Value::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second;
      doc_.repeats_[object_identity(*node)].push_back(r.key);
      doc_.repeat_order_.push_back(r.key);
    }
  }
  ParseError error() const { return error_; }

 private:
  Value* put(Value v) {
    if (stack_.empty()) {
      *doc_.root_ = std::move(v);
      return doc_.root_.get();
    }
    Value& top = *stack_.back().node;
    if (top.is_array()) {
      auto& arr = top.get_ref<Value::array_t&>();
      arr.push_back(std::move(v));
      last_index_ = arr.size() - 1;
      return &arr.back();
    }
    auto& obj = top.get_ref<Value::object_t&>();
    auto it = obj.find(key_);
    if (it != obj.end()) {
      // Replaced in place: positions stay as first read.
      Repeat r;
      // stack_[0] is the root and needs no step. In {"a":[{"k":1,"k":2}]} the second "k" is met
      // with three containers open, and the path is 0, 0: first member, then first element.
      for (std::size_t i = 1; i < stack_.size(); ++i) r.path.push_back(stack_[i].index);
      r.key = key_;
      repeats_.push_back(std::move(r));
      it->second = std::move(v);
      // open reads last_index_ right after this, so a container that replaces a value gets the
      // position of the old one, not the end.
      last_index_ = static_cast<std::size_t>(it - obj.begin());
      return &it->second;
    }
    obj.emplace(key_, std::move(v));
    last_index_ = obj.size() - 1;
    return &obj.back().second;
  }
  bool place(Value v) {
    put(std::move(v));
    return true;
  }
  bool open(Value container) {
    Value* node = put(std::move(container));
    // last_index_ must be read before any child is placed, as each put overwrites it.
    stack_.push_back({node, last_index_});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // A container being filled and its position in its parent. Pointers
  // into a parent stay valid while the child is open: nothing is added
  // to the parent meanwhile.
  struct Open {
    Value* node;
    std::size_t index;
  };
  struct Repeat {
    std::vector<std::size_t> path;  // positions from the root to the object
    std::string key;
  };

  Document& doc_;
  std::size_t input_size_;
  std::vector<Open> stack_;
  std::vector<Repeat> repeats_;
  std::size_t last_index_ = 0;
  std::string key_;
  bool failed_ = false;
  ParseError error_;
};

std::expected<Document, ParseError> parse_document(std::string_view text, ParseOptions options) {
  // Stripped before the builder gets the size, since parse_error compares positions with the
  // length of the text really parsed.
  if (options.strip_boms) text = strip_leading_boms(text);
  Document doc;
  DocumentBuilder builder(doc, text.size());
  bool ok = false;
  try {
    // The last argument demands that the whole text is consumed, so anything but white space after
    // the value is an error.
    ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(ParseError{ParseErrorKind::syntax, e.what()});
  }
  if (!ok || builder.failed()) {
    ParseError e = builder.error();
    if (e.message.empty()) e.message = "invalid JSON";
    return std::unexpected(std::move(e));
  }
  builder.finish();
  return doc;
}

Result<Value> parse_strict(std::string_view text, ParseOptions options) {
  auto doc = parse_document(text, options);
  if (!doc) return fail(doc.error().message);
  // The repeat met first in the text is named: {"a":1,"b":2,"b":3,"a":4} reports b, because the
  // second "b" comes before the second "a".
  if (const std::string* k = doc->first_repeated_key()) return fail(fmt::format("duplicate field `{}`", *k));
  return doc->take_root();
}

std::string describe_unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    // dump adds the quotes and the escapes, so a line break inside the string does not break the
    // message into two lines.
    case Value::value_t::string: return fmt::format("string {}", v.dump());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view type_name) {
  // The unsigned test must come first: is_number_integer is true for unsigned numbers too, and a
  // value above the signed range would then be read as negative.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return fail(fmt::format("invalid value: integer `{}`, expected {}", n, type_name));
    return n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is checked before the cast: -1 would become 18446744073709551615 and pass when max
    // is the full 64-bit range.
    if (n < 0 || static_cast<std::uint64_t>(n) > max)
      return fail(fmt::format("invalid value: integer `{}`, expected {}", n, type_name));
    return static_cast<std::uint64_t>(n);
  }
  return fail(invalid_type(v, type_name));
}

std::string quoted_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

namespace {

std::string expected_variants(std::span<const std::string_view> variants) {
  if (variants.size() == 1) return fmt::format("`{}`", variants[0]);
  if (variants.size() == 2) return fmt::format("`{}` or `{}`", variants[0], variants[1]);
  return "one of " + quoted_list(variants);
}

}  // namespace

// Accepts the name as a string, or as the single key of an object whose value is null, such as
// {"fast":null}. The result is the index in variants, so callers depend on the order of that list.
Result<std::size_t> read_enum(const Value& v, std::string_view enum_name,
                              std::span<const std::string_view> variants) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    text = &v.begin().key();
  } else {
    return fail(invalid_type(v, fmt::format("enum {}", enum_name)));
  }
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == *text) return i;
  return fail(fmt::format("unknown variant `{}`, expected {}", *text, expected_variants(variants)));
}

Result<std::map<std::string, std::string>> read_string_map(const Value& v) {
  if (!v.is_object()) return fail(invalid_type(v, "a map"));
  // Sorted by key: the order of the members in the object is not kept.
  std::map<std::string, std::string> out;
  for (const auto& [k, item] : v.items()) {
    auto s = read_string(item);
    // One item that is not a string fails the whole map, and the message does not name its key.
    if (!s) return fail(s.error());
    out.insert_or_assign(k, std::move(*s));
  }
  return out;
}

Result<std::vector<std::string>> read_string_list(const Value& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Value& item : v) {
    auto s = read_string(item);
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// Invalid UTF-8 is written as the replacement character instead of making dump throw, and
// non-ASCII text is left unescaped.
std::string pretty(const Value& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }
std::string pretty(const nlohmann::json& v) { return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace qv::json
