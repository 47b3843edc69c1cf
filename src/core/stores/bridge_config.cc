#include "core/stores/bridge_config.h"

#include "core/stores/atomic_write.h"
#include "core/base/record_table.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;

namespace {

using json::field;
using json::Presence;
using json::Emit;

// Append only: the array form is positional.
constexpr json::Field<BridgeConfig> kFields[] = {
    field<&BridgeConfig::port>("port"),
    field<&BridgeConfig::exec_concurrency_limit>("exec_concurrency_limit"),
    field<&BridgeConfig::exec_memory_limit_mb>("exec_memory_limit_mb",
                                               {.presence = Presence::nullable, .emit = Emit::when_set}),
    field<&BridgeConfig::read_only>("read_only"),
    field<&BridgeConfig::roots>("roots"),
};
constexpr json::Record<BridgeConfig> kRecord{
    "BridgeConfig", kFields, {.array = json::ArrayForm::trailing, .unknown = json::UnknownKeys::skip}};

}  // namespace

Result<BridgeConfig> bridge_config_from_json(const json::Document& doc, const json::Value& value) {
  BridgeConfig c;
  if (auto ok = json::read_fields(doc, value, kRecord, c); !ok) return fail(ok.error());
  return c;
}

std::expected<BridgeConfig, StoreError> parse_bridge_config(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) {
    return std::unexpected(doc.error().kind == json::ParseErrorKind::unexpected_end
                               ? StoreError::unexpected_eof(doc.error().message)
                               : StoreError::invalid_data(doc.error().message));
  }
  auto c = bridge_config_from_json(*doc, doc->root());
  if (!c) return std::unexpected(StoreError::invalid_data(c.error()));
  return std::move(*c);
}

std::expected<BridgeConfig, StoreError> read_bridge_config_file(const fs::path& path) {
  auto text = read_store_text(path);
  if (!text) return std::unexpected(text.error());
  return parse_bridge_config(*text);
}

nlohmann::json bridge_config_to_json(const BridgeConfig& c) {
  // Keys in byte order, as the file has always been written.
  return nlohmann::json(json::write_fields(kRecord, c));
}

std::expected<void, platform::SysError> save_config_file(const BridgeConfig& config, const fs::path& path) {
  nlohmann::json base = nlohmann::json::object();
  auto text = read_store_text(path);
  if (text || !text.error().not_found()) {
    bool usable = false;
    if (text) {
      const std::string_view body = json::strip_leading_boms(*text);
      nlohmann::json stored = nlohmann::json::parse(body, nullptr, false);
      if (stored.is_object()) {
        base = std::move(stored);
        usable = parse_bridge_config(body).has_value();
      }
    }
    if (!usable) {
      if (auto kept = keep_refused_copy(path); !kept) return std::unexpected(platform::SysError{0, kept.error()});
    }
  }
  const nlohmann::json record = bridge_config_to_json(config);
  for (const auto& [key, value] : record.items()) base[key] = value;
  // The record owns its optional key: a cleared limit leaves the file, else
  // the stored one would come back at the next start.
  if (!config.exec_memory_limit_mb) base.erase("exec_memory_limit_mb");
  return write_file_atomic(path, json::pretty(base));
}

}  // namespace qv::stores
