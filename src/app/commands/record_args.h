// Command arguments that are whole records, read with the stores' strict
// rules (unknown and repeated keys refused, the array form accepted)
// rather than by the JSON library's conversion.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/base/strict_json.h"
#include "app/base/command_dispatcher.h"

namespace qv::app {

// `reader(doc, value)` over the argument `key`; its refusal becomes the
// shell's argument error.
template <class Reader>
auto record_arg(const CommandArgs& args, std::string_view key, Reader reader)
    -> decltype(reader(std::declval<const json::Document&>(), std::declval<const json::Value&>())) {
  auto raw = args.required<nlohmann::json>(key);
  if (!raw) return std::unexpected(raw.error());
  auto doc = json::parse_document(raw->dump());
  if (!doc) return std::unexpected(args.argument_error(key, doc.error().message));
  auto value = reader(*doc, doc->root());
  if (!value) return std::unexpected(args.argument_error(key, value.error()));
  return value;
}

}  // namespace qv::app
