// The configuration of the file service as the legacy /api interface sees
// it, kept in config.json in the data folder.
//
// Reading: an object whose known keys may each appear once (unknown keys
// are skipped, missing keys take their defaults), or an array of the
// values in field order (missing trailing values take defaults).
// config.json is written by merging the record's keys into the object
// already stored, so keys this record does not know stay; keys come out
// in byte order at every level, with a two-space indent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/stores/store_file.h"
#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace qv::stores {

inline constexpr std::uint16_t kDefaultApiPort = 18790;
// The port every profile other than production uses, whatever config.json says.
inline constexpr std::uint16_t kDevelopmentApiPort = 18795;
inline constexpr std::string_view kConfigFileName = "config.json";

struct BridgeConfig {
  std::uint16_t port = kDefaultApiPort;
  std::uint64_t exec_concurrency_limit = 8;
  std::optional<std::uint64_t> exec_memory_limit_mb;
  bool read_only = false;
  std::map<std::string, std::string> roots;  // alias -> folder, ordered by alias

  bool operator==(const BridgeConfig&) const = default;
};

// Reads the record from a value of `doc` (the window's `config` argument
// or config.json). Errors are the reader's texts.
Result<BridgeConfig> bridge_config_from_json(const json::Document& doc, const json::Value& value);

// Reads config.json text: leading U+FEFF dropped, one JSON value, only
// white space after it. The error keeps its kind: InvalidData for a bad
// value or syntax, UnexpectedEof for a text that ends early.
std::expected<BridgeConfig, StoreError> parse_bridge_config(std::string_view text);

// Reads and parses the file; the system's read errors keep their kind.
std::expected<BridgeConfig, StoreError> read_bridge_config_file(const std::filesystem::path& path);

// The record's keys (exec_memory_limit_mb only when set), sorted.
nlohmann::json bridge_config_to_json(const BridgeConfig& config);

// Merges the record into the stored object and writes the result with
// write_file_atomic; keys of the stored object that the record does not
// know stay, and an unset memory limit removes the stored one. A stored file that the reader refuses is first kept
// beside it (keep_refused_copy); a stored value that is not an object
// does not survive the merge.
std::expected<void, platform::SysError> save_config_file(const BridgeConfig& config,
                                                         const std::filesystem::path& path);

}  // namespace qv::stores
