#include "service/operations/file_access.h"

#include "core/stores/policy_rules.h"
#include "core/stores/access_validation.h"
#include "core/access/save_settings.h"
#include "core/api/file_access_view.h"
#include "core/base/blocking.h"
#include "core/stores/credential_file.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/folders.h"
#include "core/search/maintenance.h"
#include "service/operations/configuration.h"
#include "service/operations/withdrawals.h"

namespace qv::service::operations {

namespace {

namespace fs = std::filesystem;

constexpr Message kPermissionsChanged{{"文件权限已变化，请检查后重新保存。",
                                       "The file permissions changed; review them and save again.",
                                       "ファイルの権限が変更されました。確認してからもう一度保存してください。",
                                       "파일 권한이 변경되었습니다. 확인한 뒤 다시 저장하세요."}};
constexpr Message kSaveIncomplete{{"保存文件授权未完成", "Saving the file authorization did not complete",
                                   "ファイル権限の保存が完了しませんでした", "파일 권한 저장이 완료되지 않았습니다"}};
constexpr Message kConfirmDiskMode{{"切换到磁盘模式前，请确认已为所选范围启用全部操作。",
                                    "Before switching to disk mode, confirm all operations are enabled for the selected scope.",
                                    "ディスクモードに切り替える前に、選択した範囲ですべての操作を有効にすることを確認してください。",
                                    "디스크 모드로 전환하기 전에 선택한 범위에서 모든 작업을 켜는 것을 확인하세요."}};
constexpr Message kNothingToKeep{{"所选文件夹没有可保留的权限。请选择已授权的文件夹，或确认启用全部操作。",
                                  "The selected folders have no permissions to keep. Choose authorized folders, or confirm enabling all operations.",
                                  "選択したフォルダーには引き継げる権限がありません。許可済みのフォルダーを選ぶか、すべての操作を有効にすることを確認してください。",
                                  "선택한 폴더에는 유지할 권한이 없습니다. 허용된 폴더를 선택하거나 모든 작업을 켜는 것을 확인하세요."}};
constexpr Message kDirectoryInaccessible{{"无法访问该目录", "Could not access the directory",
                                          "ディレクトリにアクセスできませんでした", "디렉터리에 접근할 수 없습니다"}};
constexpr Message kServiceEnding{{"服务正在退出", "The service is shutting down", "サービスを終了しています",
                                  "서비스를 종료하는 중입니다"}};

constexpr files::FileOperation kOperations[] = {files::FileOperation::search, files::FileOperation::read, files::FileOperation::write};

bool any_mode(const stores::AccessPolicy& p, stores::AccessMode m) { return p.search == m || p.read == m || p.write == m; }

// The published status forgets its last agent check; window and tray
// rebuild.
void reset_agent_verification(ServiceController& c) {
  c.status_channel.modify([](ServiceStatus& s) {
    s.agent_probe_at.reset();
    s.agent_probe_inconclusive = false;
    s.agent_public_verified.reset();
    s.agent_peer_verified_at.reset();
  });
}

// Saving file access does not repair credentials: these notes stay.
bool is_credential_note(const std::string& note, Language language) {
  return note == localize(language, access::kAgentTokenUnreadable);
}

}  // namespace

Result<FileAccessEdit> file_access_edit_from_json(const json::Value& v) {
  if (!v.is_object()) return fail(json::invalid_type(v, "struct FileAccessEdit"));
  FileAccessEdit e;
  if (auto it = v.find("expected_mode"); it != v.end() && !it->is_null()) {
    constexpr std::string_view kScopes[] = {"folders", "full"};
    auto i = json::read_enum(*it, "FolderScope", kScopes);
    if (!i) return fail(i.error());
    e.expected_mode = static_cast<stores::FolderScope>(*i);
  }
  auto it = v.find("enable_all_operations");
  if (it == v.end()) return fail(json::missing_field("enable_all_operations"));
  auto b = json::read_bool(*it);
  if (!b) return fail(b.error());
  e.enable_all_operations = *b;
  return e;
}

bool access_policy_equal(const std::optional<stores::AccessPolicy>& current, const stores::AccessPolicy& next) {
  return current && *current == next;
}

Result<stores::AccessPolicy> keep_folder_permissions_blocking(const stores::AccessPolicy& current, const stores::AccessPolicy& next,
                                                      const access::AccessRuntime& access, Language language) {
  const files::RootMap drives = files::list_roots(access.dev_data_dir);
  std::vector<fs::path> allowed[3];
  for (files::FileOperation op : kOperations)
    if (auto m = stores::filter_root_map(current, op, drives))
      for (const auto& [alias, folder] : *m) allowed[static_cast<int>(op)].push_back(folder);

  std::map<std::string, stores::FolderGrant> grants;
  bool kept_any = false;
  for (const auto& [alias, folder] : next.roots) {
    fs::path canon = folder;
    if (!files::is_unc_path(folder)) {
      auto c = files::canonical_long_path(folder);
      if (!c) return fail(localize(language, kDirectoryInaccessible));
      canon = *c;
    } else if (auto c = files::canonical_long_path(folder)) {
      canon = *c;
    }
    bool flags[3] = {false, false, false};
    for (files::FileOperation op : kOperations) {
      const int i = static_cast<int>(op);
      if (next.mode_for(op) != stores::AccessMode::folders || !stores::policy_allows_root_operation(next, alias, op)) continue;
      bool inside = false;
      for (const auto& root : allowed[i])
        if (files::path_starts_with_ignore_case(canon, root)) inside = true;
      if (!inside) continue;
      if (current.mode_for(op) == stores::AccessMode::folders) {
        // A nested current root that the current policy does not allow
        // for this operation keeps it off.
        for (const auto& [calias, cfolder] : current.roots)
          if (!stores::policy_allows_root_operation(current, calias, op) && api::same_canonical_path(canon, cfolder)) inside = false;
      }
      flags[i] = inside;
    }
    kept_any = kept_any || flags[0] || flags[1] || flags[2];
    grants.emplace(alias, stores::FolderGrant{flags[0], flags[1], flags[2]});
  }
  if (!kept_any) return fail(localize(language, kNothingToKeep));
  stores::AccessPolicy out = next;
  out.folder_grants = std::move(grants);
  return out;
}

boost::asio::awaitable<Status> save_file_access(std::shared_ptr<ServiceController> c, stores::AccessPolicy policy,
                                                std::optional<FileAccessEdit> edit) {
  const Language language = c->desktop_state.read()->language;
  // The access lock, not the service lock: the first save's configuration
  // activation below takes the service lock itself.
  auto held = co_await c->access_lock.lock();
  if (!held) co_return fail(localize(language, kServiceEnding));
  std::shared_ptr<access::AccessRuntime> access = c->access;
  const std::optional<stores::AccessPolicy> current = access::policy_snapshot(*access);

  if (edit) {
    const std::optional<stores::FolderScope> in_force = current ? std::optional(current->mode) : std::nullopt;
    if (edit->expected_mode != in_force) co_return fail(localize(language, kPermissionsChanged));
  }

  auto validate = [access, current, policy] {
    stores::AccessValidationContext ctx{access->read_protected, access->write_protected, access->dev_data_dir,
                                current ? &*current : nullptr};
    return stores::validate_access_policy(ctx, policy);
  };
  auto validated = co_await async::run_blocking(std::move(validate));
  if (!validated) co_return fail(localize(language, kSaveIncomplete));
  if (!*validated) co_return fail(validated->error());
  stores::AccessPolicy next = std::move(**validated);

  const bool confirmed = edit && edit->enable_all_operations;
  if (!confirmed && current && current->mode != next.mode) {
    if (any_mode(next, stores::AccessMode::all_local)) co_return fail(localize(language, kConfirmDiskMode));
    if (any_mode(next, stores::AccessMode::folders)) {
      auto keep = [access, cur = *current, next, language] {
        return keep_folder_permissions_blocking(cur, next, *access, language);
      };
      auto kept = co_await async::run_blocking(std::move(keep));
      if (!kept) co_return fail(localize(language, kSaveIncomplete));
      if (!*kept) co_return fail(kept->error());
      next = std::move(**kept);
    }
  }

  if (access_policy_equal(current, next) && access::clone_startup_warnings(*access).empty()) co_return Status{};

  api::ApiState& api = *c->api_state;
  const bool configured = c->file_config_active.load();
  const bool legacy_read_only = configured && api::read_api_state(api).read_only;
  const bool unconfigured_dir = stores::data_dir_is_unconfigured(c->home.data_dir);
  const bool first_run = api.first_run.load() || c->fresh_install;
  // The legacy configuration is only written for the legacy interface: with
  // it off (a fresh install) the activation would refuse, and the folders
  // could never be saved.
  if (!configured && first_run && unconfigured_dir && api.legacy_api_enabled.load() &&
      next.mode == stores::FolderScope::folders && next.read == stores::AccessMode::folders) {
    stores::BridgeConfig config = read_api_state(api);
    config.roots.clear();
    for (const auto& [alias, folder] : next.roots) config.roots.emplace(alias, files::path_text(folder));
    config.read_only = true;
    if (auto applied = co_await apply_config_with_rollback(c, std::move(config)); !applied) co_return applied;
  }

  auto save = [access, next, legacy_read_only, controller = c] {
    return access::save_access_settings_blocking(next, *access, legacy_read_only,
                                         [&] { invalidate_approvals_on_access_change(*controller); });
  };
  auto saved = co_await async::run_blocking(std::move(save));
  if (!saved) co_return fail(localize(language, kSaveIncomplete));
  if (!*saved) co_return *saved;

  reset_agent_verification(*c);
  if (configured || unconfigured_dir || (!api.first_run.load() && c->file_config_active.load())) {
    auto clear_unless_credential = [&](Guarded<std::optional<std::string>>& note) {
      auto n = note.write();
      if (*n && !is_credential_note(**n, language)) n->reset();
    };
    clear_unless_credential(c->setup_message);
    clear_unless_credential(c->start_block_reason);
  }
  search::schedule_access_refresh(access);
  co_return Status{};
}

}  // namespace qv::service::operations
