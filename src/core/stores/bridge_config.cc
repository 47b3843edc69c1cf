#include "core/stores/bridge_config.h"

#include "core/stores/atomic_write.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFields[] = {"port", "exec_concurrency_limit", "exec_memory_limit_mb", "read_only",
                                        "roots"};
constexpr json::RecordShape kShape{"BridgeConfig", kFields, json::UnknownKeys::skip, true, 0};

}  // namespace

Result<BridgeConfig> bridge_config_from_json(const json::Document& doc, const json::Value& value) {
  auto fields = json::read_record(doc, value, kShape);
  if (!fields) return fail(fields.error());
  const json::RecordFields& f = *fields;
  BridgeConfig c;
  if (f[0]) {
    auto v = json::read_uint<std::uint16_t>(*f[0]);
    if (!v) return fail(v.error());
    c.port = *v;
  }
  if (f[1]) {
    auto v = json::read_uint<std::uint64_t>(*f[1]);
    if (!v) return fail(v.error());
    c.exec_concurrency_limit = *v;
  }
  if (!json::is_absent(f[2])) {
    auto v = json::read_uint<std::uint64_t>(*f[2]);
    if (!v) return fail(v.error());
    c.exec_memory_limit_mb = *v;
  }
  if (f[3]) {
    auto v = json::read_bool(*f[3]);
    if (!v) return fail(v.error());
    c.read_only = *v;
  }
  if (f[4]) {
    auto v = json::read_string_map(*f[4]);
    if (!v) return fail(v.error());
    c.roots = std::move(*v);
  }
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
  nlohmann::json out = nlohmann::json::object();
  out["port"] = c.port;
  out["exec_concurrency_limit"] = c.exec_concurrency_limit;
  if (c.exec_memory_limit_mb) out["exec_memory_limit_mb"] = *c.exec_memory_limit_mb;
  out["read_only"] = c.read_only;
  out["roots"] = nlohmann::json::object();
  for (const auto& [alias, folder] : c.roots) out["roots"][alias] = folder;
  return out;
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
