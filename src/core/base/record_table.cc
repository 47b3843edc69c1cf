/*
 * Lines up a JSON value with a record's keys: slot i of the result points at the value for
 * shape.fields[i], or is null when that key is absent. Arrays fill the slots by position, objects
 * by name. The slots point into the value that was read, so it must outlive them.
 */
#include "core/base/record_table.h"

#include <fmt/format.h>

#include <algorithm>

namespace qv::json::detail {

Result<RecordValues> read_record(const Document& doc, const Value& v, const RecordShape& shape) {
  RecordValues out;
  out.values.assign(shape.fields.size(), nullptr);
  if (v.is_array() && shape.allow_array) {
    out.from_array = true;
    const std::size_t n = v.size();
    if (n < shape.min_array_len)
      return fail(
          fmt::format("invalid length {}, expected struct {} with {} elements", n, shape.name, shape.min_array_len));
    if (n > shape.fields.size()) return fail(fmt::format("invalid length {}, expected fewer elements in array", n));
    // Slots from n on stay null: four elements for five fields leave the last one absent.
    for (std::size_t i = 0; i < n; ++i) out.values[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return fail(invalid_type(v, fmt::format("struct {}", shape.name)));
  // Keys are checked in reading order, as a streaming reader meets them.
  for (const auto& [key, item] : v.items()) {
    auto pos = std::find(shape.fields.begin(), shape.fields.end(), key);
    if (pos == shape.fields.end()) {
      if (shape.unknown == UnknownKeys::refuse)
        return fail(fmt::format("unknown field `{}`, expected one of {}", key, quoted_list(shape.fields)));
      continue;
    }
    // Reached only for known keys, so an ignored unknown key may repeat without refusal.
    if (shape.refuse_repeats && doc.repeated(v, key)) return fail(duplicate_field(key));
    out.values[static_cast<std::size_t>(pos - shape.fields.begin())] = &item;
  }
  return out;
}

}  // namespace qv::json::detail
