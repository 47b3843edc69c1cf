#include "service/operations/logs.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>

#include "core/access/access_runtime.h"
#include "core/access/root_maps.h"
#include "core/api/api_state.h"
#include "core/stores/labels.h"
#include "core/stores/redact.h"
#include "core/stores/bridge_config.h"
#include "core/exec/exec_runtime.h"
#include "core/base/language.h"
#include "core/files/components.h"
#include "core/base/secrets.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "service/operations/agent_tokens.h"
#include "platform/env.h"
#include "platform/error_kind.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace qv::service::operations {

namespace {

namespace fs = std::filesystem;

constexpr Message kClearFailed{{"清除日志文件失败：{}", "Failed to clear the log file: {}",
                                "ログファイルの消去に失敗しました: {}", "로그 파일을 지우지 못했습니다: {}"}};
constexpr Message kTooLarge{{"导出内容过大，请缩小筛选范围后重试", "The export is too large; narrow the filter and try again",
                             "エクスポート内容が大きすぎます。フィルター範囲を絞って再試行してください",
                             "내보낼 내용이 너무 큽니다. 필터 범위를 좁힌 뒤 다시 시도하세요"}};
constexpr Message kBadFormat{{"不支持的导出格式", "Unsupported export format", "未対応のエクスポート形式です",
                              "지원되지 않는 내보내기 형식입니다"}};
constexpr Message kBadPath{{"无法解析导出文件路径", "Could not parse the export file path",
                            "エクスポート先のファイルパスを解析できませんでした", "내보내기 파일 경로를 구문 분석하지 못했습니다"}};
constexpr Message kWriteFailed{{"写入导出文件失败，请检查目标目录权限",
                                "Writing the export file failed; check the target folder permissions",
                                "エクスポートファイルの書き込みに失敗しました。出力先フォルダーの権限を確認してください",
                                "내보내기 파일 쓰기에 실패했습니다. 대상 폴더 권한을 확인하세요"}};
constexpr Message kExportTitle{{"导出日志", "Export logs", "ログをエクスポート", "로그 내보내기"}};

std::string clear_failure(const platform::SysError& e) {
  return localize(ui_language(), kClearFailed, platform::io_error_kind_description(platform::io_error_kind(e)));
}
std::string clear_failure_kind(platform::IoErrorKind k) {
  return localize(ui_language(), kClearFailed, platform::io_error_kind_description(k));
}

bool missing(const platform::SysError& e) { return platform::is_not_found(e); }

std::vector<fs::path> store_files(const stores::LogStore& store) {
  std::vector<fs::path> out{store.path};
  for (std::uint32_t n = 1; n <= store.keep_rotations; ++n) out.push_back(stores::rotated_log_path(store.path, n));
  return out;
}

// `name` trimmed; none when nothing is left.
void add_trimmed(std::set<std::string>& set, std::string_view name) {
  std::string_view t = trim_white_space(name);
  if (!t.empty()) set.emplace(t);
}

// Writes `text` to a new temporary file and renames it over `target`; the
// temporary file goes on any failure.
std::expected<void, platform::SysError> replace_through(const fs::path& temp, const fs::path& target,
                                                        std::string_view text, platform::WriteFile file) {
  auto undo = [&](platform::SysError e) {
    (void)platform::remove_file(temp);
    return std::unexpected(std::move(e));
  };
  if (auto w = file.write_all(text); !w) return undo(w.error());
  if (auto s = file.sync(); !s) return undo(s.error());
  if (auto c = file.close(); !c) return undo(c.error());
  if (auto r = platform::rename_replace(temp, target); !r) return undo(r.error());
  return {};
}

// Rewrites one audit file with only its kept lines; the error is the
// clearing's message.
Status rewrite_log_file(const stores::LogStore& store, const fs::path& path, std::size_t index, const std::string& kept)
    REQUIRES(store.mutex) {
  if (kept.empty()) {
    auto r = platform::remove_file(path);
    if (!r && !missing(r.error())) return fail(clear_failure(r.error()));
    return {};
  }
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "audit.log";
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path temp = folder / ("." + name + ".prune." + std::to_string(platform::current_process_id()) + "." +
                                    std::to_string(store.state.last_seq) + "." + std::to_string(index) + "." +
                                    std::to_string(attempt) + ".tmp");
    auto file = platform::WriteFile::create_new(temp);
    if (!file) {
      if (platform::io_error_kind(file.error()) == platform::IoErrorKind::already_exists) continue;
      return fail(clear_failure(file.error()));
    }
    if (auto r = replace_through(temp, path, kept, std::move(*file)); !r) return fail(clear_failure(r.error()));
    return {};
  }
  return fail(clear_failure_kind(platform::IoErrorKind::already_exists));
}

}  // namespace

Result<ClearScope> clear_scope_from_text(std::string_view text) {
  if (text == "all") return ClearScope::all;
  if (text == "deleted_velks") return ClearScope::deleted_velks;
  return fail("unknown variant `" + std::string(text) + "`, expected `all` or `deleted_velks`");
}

TokenIdentities token_identities(const std::vector<access::AgentTokenView>& views) {
  TokenIdentities out;
  for (const auto& v : views) {
    out.ids.insert(v.id);
    if (v.velk_name) add_trimmed(out.names, *v.velk_name);
    if (v.previous_velk_name) add_trimmed(out.names, *v.previous_velk_name);
    add_trimmed(out.names, v.note);
    add_trimmed(out.names, stores::token_display_label(v.velk_name, v.note, v.token_hint));
  }
  return out;
}

bool is_deleted_token_entry(std::string_view line, const TokenIdentities& known) {
  const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
  if (!entry.is_object()) return false;
  auto named = [&](const char* key) -> std::optional<std::string> {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    std::string_view t = trim_white_space(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  if (auto id = named("token_id")) return !known.ids.contains(*id);
  if (auto name = named("token_name")) return !known.names.contains(*name);
  return false;
}

Status reset_log_store(stores::LogStore& store) {
  MutexLock lock(store.mutex);
  for (const fs::path& p : store_files(store)) {
    auto r = platform::remove_file(p);
    if (!r && !missing(r.error())) return fail(clear_failure(r.error()));
  }
  stores::LogStoreState& st = store.state;
  st.recent.clear();
  st.history_truncated = false;
  st.needs_newline = false;
  st.last_error.reset();
  ++st.last_seq;
  st.cleared_seq = st.last_seq;
  return {};
}

Status clear_all_logs_blocking(stores::LogStore& audit, api::ApiState& api, stores::LogStore& runtime) {
  if (auto r = reset_log_store(audit); !r) return r;
  api.probe_status_table.clear();
  return reset_log_store(runtime);
}

Result<std::uint64_t> clear_audit_log(stores::LogStore& store, const TokenIdentities& known) {
  MutexLock lock(store.mutex);
  stores::LogStoreState& st = store.state;
  std::uint64_t removed_lines = 0;
  const std::vector<fs::path> files = store_files(store);
  for (std::size_t index = 0; index < files.size(); ++index) {
    auto file = platform::ReadOnlyFile::open_no_follow(files[index]);
    if (!file) {
      if (missing(file.error())) continue;
      return fail(clear_failure(file.error()));
    }
    auto size = file->size();
    if (!size) return fail(clear_failure(size.error()));
    std::string text(*size, '\0');
    if (auto r = file->read_exact_at(0, text.data(), text.size()); !r) return fail(clear_failure(r.error()));
    file = {};
    std::string kept;
    std::uint64_t removed_here = 0;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      if (is_valid_utf8(line) && is_deleted_token_entry(line, known)) {
        ++removed_here;
      } else {
        kept.append(line);
        kept.push_back('\n');
      }
    }
    if (removed_here == 0) continue;
    removed_lines += removed_here;
    if (auto r = rewrite_log_file(store, files[index], index, kept); !r) return fail(r.error());
  }

  std::deque<stores::BridgeLogLine> filtered;
  std::vector<stores::BridgeLogLine> unsaved_kept;
  std::uint64_t dropped = 0, dropped_unsaved = 0;
  for (stores::BridgeLogLine& r : st.recent) {
    if (is_deleted_token_entry(r.text, known)) {
      ++dropped;
      if (!r.persisted) ++dropped_unsaved;
      continue;
    }
    if (!r.persisted) unsaved_kept.push_back(r);
    filtered.push_back(std::move(r));
  }
  if (removed_lines == 0 && dropped == 0) {
    st.recent = std::move(filtered);
    return std::uint64_t{0};
  }
  if (removed_lines > 0) {
    auto file = platform::ReadOnlyFile::open_no_follow(store.path);
    if (!file) {
      st.recent = std::move(filtered);
      st.needs_newline = false;
      if (missing(file.error())) st.history_truncated = false;
    } else if (auto tail = stores::read_log_tail(*file); !tail) {
      st.recent = std::move(filtered);
      st.needs_newline = false;
    } else {
      std::deque<stores::BridgeLogLine> rebuilt;
      st.history_truncated = tail->more_before;
      st.needs_newline = !tail->ends_in_line_feed;
      stores::LogLineCursor cursor{tail->text};
      while (auto line = stores::next_log_line(cursor)) {
        if (!*line) break;
        rebuilt.push_back(stores::BridgeLogLine{0, store.kind, std::string(**line), true});
      }
      for (stores::BridgeLogLine& r : unsaved_kept) {
        rebuilt.push_back(std::move(r));
        if (rebuilt.size() > stores::kLogRecentMax) {
          rebuilt.pop_front();
          st.history_truncated = true;
        }
      }
      st.recent = std::move(rebuilt);
    }
  } else {
    st.recent = std::move(filtered);
  }
  ++st.last_seq;
  st.cleared_seq = st.last_seq;
  for (stores::BridgeLogLine& r : st.recent) r.seq = ++st.last_seq;
  st.last_error.reset();
  return removed_lines + dropped_unsaved;
}

Result<std::uint64_t> clear_logs(ServiceController& c, ClearScope scope) {
  if (scope == ClearScope::all) {
    if (auto r = clear_all_logs_blocking(*c.api_state->audit_log, *c.api_state, *c.runtime_log); !r)
      return fail(r.error());
    return std::uint64_t{0};
  }
  const TokenIdentities known = token_identities(list_agent_token_views(*c.access, false));
  return clear_audit_log(*c.api_state->audit_log, known);
}

// ---- the diagnostic snapshot ----

DiagnosticStatus diagnostic_status(ServiceController& c, std::string version, std::string install_kind) {
  DiagnosticStatus d;
  d.version = std::move(version);
  d.install_kind = std::move(install_kind);
  d.production = c.home.production();
  const stores::DesktopState desk = c.desktop_state.copy();
  d.provider = desk.provider.kind;
  d.configured_https_port = desk.provider.https_port;
  d.exec_enabled = desk.exec_enabled;
  d.remote_approval_enabled = desk.remote_approval_enabled;
  const ServiceStatus s = c.status_channel.get();
  d.effective_https_port = s.effective_https_port;
  d.relocated_from = s.relocated_from;
  d.api_port = s.api_port;
  d.api_up = s.api_up;
  d.funnel_up = s.funnel_up;
  d.health = std::string(service_health_name(s.health));
  if (auto cache = c.dependency_cache.lock(); cache->value) d.dependencies = *cache->value;
  if (c.access) d.index_state = std::string(access::index_clear_state_name(*c.access->index_clear_state.read()));
  // The user's and the machine's names travel in folder paths and host
  // texts: the profile folder, the desktop, the host name.
  for (const char* var : {"HOME", "USERPROFILE"})
    if (auto v = platform::get_env(var)) d.private_values.push_back(*v);
  if (auto desktop = platform::known_folder(platform::KnownFolder::desktop)) d.private_values.push_back(files::path_text(*desktop));
  d.private_values.push_back(platform::host_name());
  d.private_values.push_back(files::path_text(c.home.data_dir));
  d.private_values.push_back(files::path_text(c.home.data_dir / stores::kConfigFileName));
  if (!desk.device_name.empty()) d.private_values.push_back(desk.device_name);
  if (!desk.provider.hostname.empty()) d.private_values.push_back(desk.provider.hostname);
  if (!desk.provider.tunnel_id.empty()) d.private_values.push_back(desk.provider.tunnel_id);
  if (c.access)
    for (const auto& [alias, folder] : access::collect_authorized_roots(*c.access)) d.private_values.push_back(files::path_text(folder));
  return d;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

std::vector<std::string> private_value_candidates(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    std::string_view t = trim_white_space(v);
    while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.remove_suffix(1);
    if (t.size() > 3) out.emplace_back(t);
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

bool host_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return std::isalnum(c) || ch == '-' || ch == '.' || ch == '_';
}

std::string mask_tunnel_hosts(std::string text) {
  for (std::string_view suffix : {std::string_view(".ts.net"), std::string_view(".trycloudflare.com")}) {
    std::string out;
    std::size_t pos = 0;
    const std::string lower = ascii_lower(text);
    for (std::size_t at = lower.find(suffix); at != std::string::npos; at = lower.find(suffix, at + 1)) {
      if (at < pos) continue;
      std::size_t begin = at;
      while (begin > pos && host_char(text[begin - 1])) --begin;
      std::size_t end = at + suffix.size();
      const bool boundary = end >= text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
      if (begin == at || !boundary) continue;
      if (end < text.size() && text[end] == ':' && end + 1 < text.size() &&
          std::isdigit(static_cast<unsigned char>(text[end + 1]))) {
        ++end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      }
      out.append(text, pos, begin - pos);
      out += "[domain]";
      pos = end;
      at = end - 1;
    }
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

bool looks_like_path(std::string_view v) {
  if (v.starts_with("/") || v.starts_with("\\\\?\\")) return true;
  return v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' && (v[2] == '\\' || v[2] == '/');
}

std::string redact_private(std::string_view content, const DiagnosticStatus& status) {
  std::string text = stores::mask_prefixed_tokens(content, kAgentTokenPrefix);
  text = stores::mask_prefixed_tokens(text, kConsoleSessionPrefix);
  text = stores::mask_urls(text);
  text = mask_tunnel_hosts(std::move(text));
  for (const std::string& value : private_value_candidates(status.private_values)) {
    const bool path_like = looks_like_path(value);
    if (value.find('\\') != std::string::npos) {
      std::string escaped;
      for (char ch : value) {
        escaped += ch;
        if (ch == '\\') escaped += '\\';
      }
      text = stores::redact_text(text, escaped, path_like, true);
    }
    text = stores::redact_text(text, value, path_like, false);
  }
  return stores::mask_paths(text);
}

}  // namespace

std::string build_diagnostic_snapshot(std::string_view format, const DiagnosticStatus& d, std::string_view content,
                                      bool redact, std::string_view ts) {
  std::string body = redact ? redact_private(content, d) : std::string(content);
  const bool cloudflare = d.provider == stores::TunnelProvider::cloudflare_named;
  const std::string provider(stores::tunnel_provider_name(d.provider));
  const std::string exposure = d.provider == stores::TunnelProvider::tailscale_serve ? "tailnet" : "public";
  if (format == "jsonl") {
    nlohmann::json record = {
        {"api_port", d.api_port},
        {"api_up", d.api_up},
        {"arch", "x86_64"},
        {"configured_https_port", cloudflare ? nlohmann::json(nullptr) : nlohmann::json(d.configured_https_port)},
        {"dependencies", nlohmann::json::parse(d.dependencies.dump())},
        {"effective_https_port", d.effective_https_port ? nlohmann::json(*d.effective_https_port) : nlohmann::json(nullptr)},
        {"exec_enabled", d.exec_enabled},
        {"exposure", exposure},
        {"funnel_up", d.funnel_up},
        {"health", d.health},
        {"index_state", d.index_state},
        {"install_kind", d.install_kind},
        {"kind", "environment"},
        {"ntfs_search_service", nullptr},
        {"os", "windows"},
        {"profile", d.production ? "production" : "development"},
        {"provider", provider},
        {"redacted_private", redact},
        {"relocated_from", d.relocated_from ? nlohmann::json(*d.relocated_from) : nlohmann::json(nullptr)},
        {"remote_approval_enabled", d.remote_approval_enabled},
        {"ts", std::string(ts)},
        {"version", d.version},
    };
    return record.dump() + "\n" + body;
  }
  static constexpr std::string_view kDisplay[] = {"Tailscale", "TailscaleServe", "CloudflareNamed"};
  const std::string https = d.effective_https_port ? std::to_string(*d.effective_https_port)
                            : cloudflare           ? std::string("none")
                                                   : std::to_string(d.configured_https_port);
  auto dep = [&](const char* key) {
    auto it = d.dependencies.find(key);
    return it != d.dependencies.end() && it->is_boolean() && it->get<bool>() ? "true" : "false";
  };
  const std::string summary = "version=" + d.version + " os=windows/x86_64 install=" + d.install_kind +
                              " provider=" + std::string(kDisplay[static_cast<int>(d.provider)]) +
                              " exposure=" + exposure + " https_port=" + https +
                              " api_port=" + std::to_string(d.api_port) + " health=" + d.health +
                              " tailscale=" + dep("tailscale") + " cloudflared=" + dep("cloudflared") +
                              " index=" + d.index_state + " redacted=" + (redact ? "true" : "false");
  // ts, kind, category, token_id, token_name, actor, result, method,
  // endpoint, root, path, error, message, bytes, persisted.
  const std::string row = csv_field(ts) + ",environment,service,,,,info,,,,,," + csv_field(summary) + ",,true";
  if (auto crlf = body.find("\r\n"); crlf != std::string::npos) return body.insert(crlf + 2, row + "\r\n");
  if (auto lf = body.find('\n'); lf != std::string::npos) return body.insert(lf + 1, row + "\n");
  return body + "\r\n" + row;
}

// ---- the export ----

std::string export_file_name(std::string_view default_name, std::string_view extension) {
  std::string kept;
  for (char ch : default_name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80 && (std::isalnum(c) || ch == '-' || ch == '.' || ch == '_')) kept += ch;
    if (kept.size() == 96) break;
  }
  if (kept.empty()) return "quorvane-logs." + std::string(extension);
  if (ascii_lower(kept).ends_with("." + std::string(extension))) return kept;
  return kept + "." + std::string(extension);
}

Result<PreparedExport> prepare_log_export(ServiceController& c, const ExportRequest& request,
                                          const DiagnosticStatus& status) {
  const Language language = c.desktop_state.read()->language;
  if (request.content.size() > kExportMaxBytes) return fail(localize(language, kTooLarge));
  PreparedExport out;
  if (request.format == "csv") {
    out.extension = "csv";
    out.filter_name = "CSV (*.csv)";
  } else if (request.format == "jsonl") {
    out.extension = "jsonl";
    out.filter_name = "JSON Lines (*.jsonl)";
  } else {
    return fail(localize(language, kBadFormat));
  }
  out.file_name = export_file_name(request.default_name, out.extension);
  out.title = localize(language, kExportTitle);
  std::string masked = c.api_state->audit_log ? stores::mask_log_line(*c.api_state->audit_log, request.content) : request.content;
  if (c.runtime_log) masked = stores::mask_log_line(*c.runtime_log, masked);
  out.content = build_diagnostic_snapshot(request.format, status, masked, request.redact_private, now_rfc3339_utc());
  return out;
}

Result<std::string> write_log_export(fs::path chosen, std::string_view extension, std::string_view content) {
  const std::string text = files::path_text(chosen);
  if (text.empty() || !is_valid_utf8(text) || !chosen.has_filename()) return fail(localized_text(kBadPath));
  if (!chosen.has_extension()) chosen.replace_extension(std::string(extension));
  // Beside the chosen file, renamed over it only when complete: a failed
  // export leaves the chosen file as it was.
  const fs::path folder = chosen.has_parent_path() ? chosen.parent_path() : fs::path(".");
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path temp = folder / ("." + chosen.filename().string() + ".export." +
                                    std::to_string(platform::current_process_id()) + "." + std::to_string(attempt) +
                                    ".tmp");
    auto file = platform::WriteFile::create_new(temp);
    if (!file) {
      if (platform::io_error_kind(file.error()) == platform::IoErrorKind::already_exists) continue;
      return fail(localized_text(kWriteFailed));
    }
    if (!replace_through(temp, chosen, content, std::move(*file))) return fail(localized_text(kWriteFailed));
    return files::path_to_display(chosen);
  }
  return fail(localized_text(kWriteFailed));
}

}  // namespace qv::service::operations
