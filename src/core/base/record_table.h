// A stored record's fields declared once: one table of {name, member,
// presence, how it is written} from which both the reader and the writer
// of the record work, so that they cannot drift apart and a new field is
// one line.
//
//   constexpr json::Field<Grant> kGrantFields[] = {
//       json::field<&Grant::search>("search", {.presence = json::Presence::required}),
//       ...};
//   constexpr json::Record<Grant> kGrant{"FolderGrant", kGrantFields, {.array = json::ArrayForm::complete}};
//
// A record whose array form is accepted is read by position, so its table
// is append only: a new field goes last, and in a `complete` record it is
// marked `appended` (an array written before it may end without it). The
// table is checked when it is compiled: appended fields come last and are
// not required, names are not repeated.
//
// Members are read and written by Codec<M> (bool, texts, unsigned
// integers, std::optional, vectors, sets of texts, maps keyed by text) or
// by a codec named in field<&T::m, C>() (enumerations: EnumCodec). A member
// that is itself a record is found through `record_table(const T*)`,
// declared beside the table (a `static` function in the record's
// namespace, so that argument-dependent lookup finds it).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/strict_json.h"

namespace qv::json {

enum class Presence : std::uint8_t {
  optional,  // absent: the member keeps its default; null is read as a value
  nullable,  // absent or null: the member keeps its default
  required,  // absent: "missing field `name`"
};

enum class Emit : std::uint8_t {
  always,
  when_set,  // an optional that holds a value; a text, list or map that is not empty
};

enum class ArrayForm : std::uint8_t {
  refused,   // only an object is read
  trailing,  // an array of the first values in field order; the rest are absent
  complete,  // an array of every field before the first appended one
};

struct FieldOptions {
  Presence presence = Presence::optional;
  Emit emit = Emit::always;
  // Added after the array form was fixed: arrays may end before it.
  bool appended = false;
  // A former name still read in the object form (both given is a
  // repeated field); never written.
  std::string_view old_name = {};
};

// The two options most fields take alone.
inline constexpr FieldOptions kRequired{.presence = Presence::required};
inline constexpr FieldOptions kWhenSet{.emit = Emit::when_set};

template <class T>
struct Field {
  std::string_view name;
  FieldOptions options;
  Status (*read)(const Document&, const Value&, T&);
  Value (*write)(const T&);
  bool (*is_set)(const T&);
};

namespace detail {
// Compile-time refusal: calling it makes a table's check non-constant.
inline void invalid_record_table(const char*) {}

// The keys of one record in table order (former names after them).
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> fields;
  UnknownKeys unknown = UnknownKeys::refuse;
  bool allow_array = true;
  // Fewest elements of the array form; missing trailing fields beyond it
  // are absent. Surplus elements are refused.
  std::size_t min_array_len = 0;
  bool refuse_repeats = true;
};

// For each key of the shape, its value, or null when the key is absent.
struct RecordValues {
  std::vector<const Value*> values;
  bool from_array = false;
};

// Refuses a value that is neither object nor (when allowed) array with
// "invalid type: ..., expected struct Name", a field given twice, unknown
// keys when the shape says so, and arrays of the wrong length.
Result<RecordValues> read_record(const Document& doc, const Value& v, const RecordShape& shape);
}  // namespace detail

// How a record is read beyond its fields.
struct RecordOptions {
  ArrayForm array = ArrayForm::refused;
  UnknownKeys unknown = UnknownKeys::refuse;
  bool refuse_repeats = true;  // otherwise the last of a repeated key counts
  // A member's refusal after its name: "`cwd`: invalid type: ...".
  bool name_member_refusals = false;
};

template <class T>
struct Record {
  std::string_view name;  // "AccessSettings", as the refusal texts name it
  std::span<const Field<T>> fields;
  ArrayForm array = ArrayForm::refused;
  UnknownKeys unknown = UnknownKeys::refuse;
  bool refuse_repeats = true;
  bool name_member_refusals = false;

  consteval Record(std::string_view record_name, std::span<const Field<T>> record_fields, RecordOptions options = {})
      : name(record_name),
        fields(record_fields),
        array(options.array),
        unknown(options.unknown),
        refuse_repeats(options.refuse_repeats),
        name_member_refusals(options.name_member_refusals) {
    bool appended = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldOptions& o = fields[i].options;
      if (appended && !o.appended) detail::invalid_record_table("an appended field goes last");
      if (o.appended && o.presence == Presence::required) detail::invalid_record_table("an appended field is required");
      appended = appended || o.appended;
      for (std::size_t j = 0; j < i; ++j)
        if (fields[j].name == fields[i].name || (!o.old_name.empty() && fields[j].name == o.old_name))
          detail::invalid_record_table("a field name is repeated");
    }
  }

  // Fewest values of the array form.
  constexpr std::size_t min_array_len() const {
    if (array != ArrayForm::complete) return 0;
    std::size_t n = 0;
    while (n < fields.size() && !fields[n].options.appended) ++n;
    return n;
  }
  // Whether `key` names a field, by its name or its former one.
  constexpr bool knows(std::string_view key) const {
    for (const Field<T>& f : fields)
      if (f.name == key || (!f.options.old_name.empty() && f.options.old_name == key)) return true;
    return false;
  }
};

template <class T>
Status read_fields(const Document& doc, const Value& v, const Record<T>& r, T& out);
template <class T>
Value write_fields(const Record<T>& r, const T& t);

// ---- codecs ----

template <class M>
struct Codec;

template <>
struct Codec<bool> {
  static Status read(const Document&, const Value& v, bool& out) {
    auto r = read_bool(v);
    if (!r) return fail(r.error());
    out = *r;
    return {};
  }
  static Value write(bool b) { return Value(b); }
};

template <>
struct Codec<std::string> {
  static Status read(const Document&, const Value& v, std::string& out) {
    auto r = read_string(v);
    if (!r) return fail(r.error());
    out = std::move(*r);
    return {};
  }
  static Value write(const std::string& s) { return Value(s); }
};

template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>)
struct Codec<U> {
  static Status read(const Document&, const Value& v, U& out) {
    auto r = read_uint<U>(v);
    if (!r) return fail(r.error());
    out = *r;
    return {};
  }
  static Value write(U n) { return Value(n); }
};

// Null reads as none and none is written as null.
template <class X, class C = Codec<X>>
struct OptionalCodec {
  static Status read(const Document& doc, const Value& v, std::optional<X>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    X x{};
    if (auto ok = C::read(doc, v, x); !ok) return ok;
    out = std::move(x);
    return {};
  }
  static Value write(const std::optional<X>& o) { return o ? C::write(*o) : Value(nullptr); }
};
template <class X>
struct Codec<std::optional<X>> : OptionalCodec<X> {};

template <class X, class C = Codec<X>>
struct VectorCodec {
  static Status read(const Document& doc, const Value& v, std::vector<X>& out) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    out.clear();
    for (const Value& item : v) {
      X x{};
      if (auto ok = C::read(doc, item, x); !ok) return ok;
      out.push_back(std::move(x));
    }
    return {};
  }
  static Value write(const std::vector<X>& list) {
    Value out = Value::array();
    for (const X& x : list) out.push_back(C::write(x));
    return out;
  }
};
template <class X>
struct Codec<std::vector<X>> : VectorCodec<X> {};

// A list of texts kept sorted without repeats.
template <>
struct Codec<std::set<std::string>> {
  static Status read(const Document&, const Value& v, std::set<std::string>& out) {
    auto list = read_string_list(v);
    if (!list) return fail(list.error());
    out = std::set<std::string>(list->begin(), list->end());
    return {};
  }
  static Value write(const std::set<std::string>& s) { return Value(std::vector<std::string>(s.begin(), s.end())); }
};

// An object keyed by text; a repeated key keeps its later value.
template <class X, class C = Codec<X>>
struct MapCodec {
  static Status read(const Document& doc, const Value& v, std::map<std::string, X>& out) {
    if (!v.is_object()) return fail(invalid_type(v, "a map"));
    out.clear();
    for (const auto& [key, item] : v.items()) {
      X x{};
      if (auto ok = C::read(doc, item, x); !ok) return ok;
      out.insert_or_assign(key, std::move(x));
    }
    return {};
  }
  static Value write(const std::map<std::string, X>& m) {
    Value out = Value::object();
    for (const auto& [key, x] : m) out[key] = C::write(x);
    return out;
  }
};
template <class X>
struct Codec<std::map<std::string, X>> : MapCodec<X> {};

// An enumeration written as the name at its value's index.
struct EnumNames {
  std::string_view name;  // "AccessMode"
  std::span<const std::string_view> names;
};
template <class E, const EnumNames& N>
struct EnumCodec {
  static Status read(const Document&, const Value& v, E& out) {
    auto i = read_enum(v, N.name, N.names);
    if (!i) return fail(i.error());
    out = static_cast<E>(*i);
    return {};
  }
  static Value write(E e) { return Value(N.names[static_cast<std::size_t>(e)]); }
};

// A record type, through the table that `record_table(const T*)` names.
template <class T>
  requires requires(const T* p) { record_table(p); }
struct Codec<T> {
  static Status read(const Document& doc, const Value& v, T& out) {
    return read_fields(doc, v, record_table(static_cast<const T*>(nullptr)), out);
  }
  static Value write(const T& t) { return write_fields(record_table(&t), t); }
};

// ---- fields ----

namespace detail {
template <class P>
struct member_of;
template <class T, class M>
struct member_of<M T::*> {
  using record = T;
  using type = M;
};

template <class M>
bool holds_value(const M& m) {
  if constexpr (requires { m.has_value(); }) return m.has_value();
  else if constexpr (requires { m.empty(); }) return !m.empty();
  else return true;
}
}  // namespace detail

template <auto Member, class C = Codec<typename detail::member_of<decltype(Member)>::type>>
constexpr Field<typename detail::member_of<decltype(Member)>::record> field(std::string_view name,
                                                                             FieldOptions options = {}) {
  using T = typename detail::member_of<decltype(Member)>::record;
  return {name, options, [](const Document& doc, const Value& v, T& t) { return C::read(doc, v, t.*Member); },
          [](const T& t) -> Value { return C::write(t.*Member); },
          [](const T& t) { return detail::holds_value(t.*Member); }};
}

// ---- reading and writing ----

namespace detail {
// "`name`: why" (appended piece by piece: g++ 12 warns falsely about
// overlapping copies in a chain of + on texts).
inline std::string member_refusal(std::string_view name, const std::string& why) {
  std::string out = "`";
  out.append(name);
  out += "`: ";
  out += why;
  return out;
}
}  // namespace detail

// Reads the fields of `v` into `out`, which holds the defaults. Refusals
// are detail::read_record()'s, then per field in table order: a missing required
// field, or its value's refusal.
template <class T>
Status read_fields(const Document& doc, const Value& v, const Record<T>& r, T& out) {
  const bool array = v.is_array() && r.array != ArrayForm::refused;
  std::vector<std::string_view> names;
  names.reserve(r.fields.size() * 2);
  for (const Field<T>& f : r.fields) names.push_back(f.name);
  std::vector<std::size_t> old_at(r.fields.size(), 0);  // index of the former name, 0 for none
  if (!array)
    for (std::size_t i = 0; i < r.fields.size(); ++i)
      if (!r.fields[i].options.old_name.empty()) {
        old_at[i] = names.size();
        names.push_back(r.fields[i].options.old_name);
      }
  const detail::RecordShape shape{.name = r.name,
                                  .fields = names,
                                  .unknown = r.unknown,
                                  .allow_array = r.array != ArrayForm::refused,
                                  .min_array_len = r.min_array_len(),
                                  .refuse_repeats = r.refuse_repeats};
  auto read = detail::read_record(doc, v, shape);
  if (!read) return fail(read.error());
  const std::vector<const Value*>& values = read->values;
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    const Field<T>& f = r.fields[i];
    const Value* x = values[i];
    if (old_at[i] != 0) {
      if (const Value* old = values[old_at[i]]) {
        if (x) return fail(duplicate_field(f.name));
        x = old;
      }
    }
    if (!x) {
      if (f.options.presence == Presence::required) return fail(missing_field(f.name));
      continue;
    }
    if (f.options.presence == Presence::nullable && x->is_null()) continue;
    if (auto ok = f.read(doc, *x, out); !ok)
      return r.name_member_refusals ? fail(detail::member_refusal(f.name, ok.error())) : ok;
  }
  return {};
}

template <class T>
Result<T> read_fields_as(const Document& doc, const Value& v, const Record<T>& r) {
  T out{};
  if (auto ok = read_fields(doc, v, r, out); !ok) return fail(ok.error());
  return out;
}

// The record as an object with its keys in table order.
template <class T>
Value write_fields(const Record<T>& r, const T& t) {
  Value out = Value::object();
  for (const Field<T>& f : r.fields) {
    if (f.options.emit == Emit::when_set && !f.is_set(t)) continue;
    out[std::string(f.name)] = f.write(t);
  }
  return out;
}

}  // namespace qv::json
