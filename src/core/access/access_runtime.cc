/*
 * Loads the agent tokens and the file access policy at startup and answers token lookups
 * afterwards. open_access_runtime picks the protected path lists, then open_access_runtime_with
 * reads both stores, repairs what it can and fills one shared AccessRuntime. Load failures do not
 * stop the opening; they come back as a message, with the affected part left empty. Tokens and
 * policy share one reader-writer lock, so lookups run side by side and return copies, while
 * recording a token's use may take the exclusive lock and write the store.
 */
#include "core/access/access_runtime.h"

#include "core/stores/access_validation.h"
#include "core/stores/credential_file.h"
#include "core/stores/store_file.h"
#include "core/base/language.h"
#include "core/files/canonical.h"
#include "core/files/folders.h"
#include "core/base/secrets.h"
#include "core/base/digest.h"
#include "core/base/time.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qv::access {

namespace fs = std::filesystem;

namespace {

constexpr Message kMigrationFailed{
    {"无法迁移旧版 Agent 令牌，请检查凭据文件和目录权限",
     "Could not migrate the legacy Agent token; check the credential file and directory permissions",
     "以前の Agent トークンを移行できませんでした。資格情報ファイルとディレクトリの権限を確認してください",
     "이전 Agent 토큰을 이전하지 못했습니다. 자격 증명 파일과 디렉터리 권한을 확인하세요"}};
constexpr Message kFileAccessUnreadable{{"无法读取本地文件授权配置", "Could not read the local file authorization configuration",
                                         "ローカルのファイル許可設定を読み取れませんでした",
                                         "로컬 파일 권한 구성을 읽을 수 없습니다"}};
constexpr Message kNeedsRepair{{"文件授权配置需要修复：{}", "The file authorization configuration needs repair: {}",
                                "ファイル許可の設定を修復する必要があります: {}", "파일 권한 구성을 복구해야 합니다: {}"}};
constexpr Message kSkippedFolder{
    {"已跳过失效或无效的授权文件夹 {}（{}）：{}；其余权限仍然有效——请在“文件访问”页面修复并保存",
     "Skipped stale or invalid authorized folder {} ({}): {}; remaining permissions stay active — repair and save on "
     "the File Access page",
     "無効または古い許可フォルダー {}（{}）をスキップしました: {}。残りの権限は有効なままです — "
     "「ファイルアクセス」ページで修復して保存してください",
     "오래되었거나 잘못된 승인 폴더 {}({})를 건너뛰었습니다: {}. 나머지 권한은 계속 유효합니다 — ‘파일 "
     "접근’ 페이지에서 복구하고 저장하세요"}};

constexpr std::string_view kLegacyTokenFileName = "agent-token";
constexpr std::string_view kSearchMarkerFileName = "search-index-state";
constexpr std::uint64_t kLegacyTokenMaxBytes = 64;
// The shortest time between two writes of the token store caused only by last-used stamps.
constexpr auto kLastUsedWriteInterval = std::chrono::seconds(60);

// At most one of message and migrated_secret is set. With all three empty, neither the store nor
// the older file exists, which is a normal first start.
struct TokenLoad {
  std::vector<stores::AgentTokenRecord> tokens;
  std::optional<std::string> message;
  std::optional<std::string> migrated_secret;
};

// Accepts the prefix followed by exactly 43 letters, digits, hyphens or underscores. The cast to
// unsigned char is required because isalnum is undefined for negative values.
bool is_agent_secret_shape(std::string_view s) {
  if (s.size() != kAgentTokenPrefix.size() + 43 || !s.starts_with(kAgentTokenPrefix)) return false;
  for (char c : s.substr(kAgentTokenPrefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// Only a not-found error counts as missing. A file that exists but cannot be examined returns
// false, so the caller goes on and reports it as unreadable.
bool missing(const fs::path& p) {
  auto meta = platform::symlink_metadata(p);
  return !meta && platform::is_not_found(meta.error());
}

// The older single-token file becomes the store's only token.
TokenLoad migrate_legacy_token(const fs::path& legacy, const fs::path& store_path) {
  TokenLoad out;
  if (missing(legacy)) return out;
  auto unreadable = [&] {
    out.message = localized_text(kAgentTokenUnreadable);
    return out;
  };
  // Checked before the read, so that a link in the path is refused instead of followed.
  if (!files::ensure_no_reparse_points(legacy)) return unreadable();
  auto secret = stores::read_credential_text(legacy, kLegacyTokenMaxBytes);
  if (!secret || !is_agent_secret_shape(*secret)) return unreadable();

  stores::AgentTokenRecord t;
  t.id = "legacy-default";
  // One hash supplies both forms: the hex text for the record's token_hash and the raw bytes that
  // lookups compare.
  const Sha256Hex digest = sha256_digest_hex(*secret);
  t.token_hash = digest.hex;
  t.token_digest = digest.digest;
  t.token_hint = agent_token_hint(*secret);
  t.enabled = true;
  t.scopes = {true, true, true, true};
  t.created_at = now_rfc3339_local();
  // The new store is written before the old file is removed. If the write fails, the old file is
  // still there for the next start; if only the removal fails, the leftover is ignored because
  // load_tokens then finds the store.
  if (!stores::write_agent_token_store(store_path, std::span<const stores::AgentTokenRecord>(&t, 1))) {
    out.message = localized_text(kMigrationFailed);
    return out;
  }
  (void)platform::remove_file(legacy);
  out.tokens.push_back(std::move(t));
  // Moved last, since the digest and the hint above are computed from the secret.
  out.migrated_secret = std::move(*secret);
  return out;
}

TokenLoad load_tokens(const fs::path& data_dir, const fs::path& store_path) {
  auto loaded = stores::load_agent_token_store(store_path);
  if (loaded) return TokenLoad{std::move(*loaded), std::nullopt, std::nullopt};
  // Migration runs only when the store does not exist. A damaged store is reported instead, so it
  // is never overwritten by the older token.
  if (loaded.error().not_found()) return migrate_legacy_token(data_dir / kLegacyTokenFileName, store_path);
  return TokenLoad{{}, localized_text(kAgentTokenUnreadable), std::nullopt};
}

struct SkippedFolder {
  std::string alias;
  fs::path folder;
  std::string reason;
};

// With everything empty there is no policy file. A message without settings leaves the policy off;
// settings with warnings mean that some folders were dropped and the rest applies.
struct PolicyLoad {
  std::optional<stores::AccessSettings> settings;
  std::optional<std::string> message;
  std::vector<std::string> warnings;
};

bool is_well_formed_disk(const std::string& id, bool development) {
  return stores::is_valid_disk_id(id, false) || (development && id == "test-disk");
}

// The stored settings that fail validation lose the folders that are only
// stale (gone, unreadable); anything that looks like a wrong or dangerous
// choice leaves the policy off until the user repairs it.
PolicyLoad repair_settings(stores::AccessSettings settings, std::string first_failure, const stores::AccessValidationContext& ctx) {
  PolicyLoad out;
  stores::AccessPolicy& p = settings.policy;
  // Every exit through here leaves out.settings empty, so a repair that stops halfway never yields
  // a partly changed policy.
  auto needs_repair = [&](std::string reason) {
    out.message = localize_current(kNeedsRepair, reason);
    return out;
  };
  bool any_all_local = false;
  for (stores::AccessMode m : {p.search, p.read, p.write}) any_all_local |= m == stores::AccessMode::all_local;
  const bool development = ctx.dev_data_dir.has_value();
  // No disk list is fine. A list that is present needs full scope, at least one all_local mode, at
  // least one entry and only well-formed ids, so an empty list is refused while an absent one
  // passes.
  bool disks_ok = !p.disks;
  if (p.disks && p.mode == stores::FolderScope::full && any_all_local && !p.disks->empty()) {
    disks_ok = true;
    for (const std::string& id : *p.disks) disks_ok &= is_well_formed_disk(id, development);
  }
  if ((p.mode == stores::FolderScope::folders && any_all_local) || !disks_ok) return needs_repair(std::move(first_failure));

  std::optional<fs::path> dev;
  if (ctx.dev_data_dir) {
    // Resolved once up front, because the folders compared with it below are resolved too and a
    // raw path might not match them.
    auto c = platform::canonical(*ctx.dev_data_dir);
    if (!c) return needs_repair(localized_text(stores::kDevDirUnavailableMessage));
    dev = *c;
  }
  auto under_read_protected = [&](const fs::path& f) {
    for (const fs::path& entry : ctx.read_protected)
      if (files::path_starts_with_ignore_case(f, entry)) return true;
    return false;
  };
  // Stale folders are collected first and erased after both loops. Erasing during the walk would
  // invalidate the iterator, and the network folders are validated against the full set of roots.
  std::vector<SkippedFolder> skipped_roots, skipped_network;
  for (const auto& [alias, folder] : p.roots) {
    // Tested before validate_directory, so a protected folder that also happens to be gone leads
    // to a repair request and not to a mere warning.
    if (under_read_protected(folder)) return needs_repair(files::path_refusal_string(files::PathRefusal::protected_path));
    if (dev && files::is_unc_path(folder)) return needs_repair(localized_text(stores::kDevOnlyTestFoldersMessage));
    auto ok = stores::validate_directory(alias, folder, ctx);
    if (ok) continue;
    if (ok.error().guard == files::PathRefusal::protected_path) return needs_repair(ok.error().message);
    // In development a failing folder that still resolves to a place outside the data directory is
    // a wrong choice. One that cannot be resolved at all counts as stale and is skipped.
    if (dev) {
      auto c = files::canonical_path(folder);
      if (c && !files::path_starts_with_ignore_case(*c, *dev)) return needs_repair(ok.error().message);
    }
    skipped_roots.push_back({alias, folder, ok.error().message});
  }
  for (const auto& [alias, folder] : p.network_roots) {
    if (under_read_protected(folder)) return needs_repair(files::path_refusal_string(files::PathRefusal::protected_path));
    auto ok = stores::validate_network_folder(alias, folder, p.roots, ctx);
    if (ok) continue;
    if (ok.error().guard == files::PathRefusal::protected_path) return needs_repair(ok.error().message);
    skipped_network.push_back({alias, folder, ok.error().message});
  }
  // The folder's grant goes with it; otherwise the validation below would meet a grant for an
  // alias that no longer exists.
  for (const SkippedFolder& s : skipped_roots) {
    p.roots.erase(s.alias);
    if (p.folder_grants) p.folder_grants->erase(s.alias);
  }
  for (const SkippedFolder& s : skipped_network) p.network_roots.erase(s.alias);
  // The reduced policy must pass as a whole. Warnings are added only after that, so a refused
  // policy reports its one reason and no skipped folders.
  if (auto ok = stores::validate_folder_grants(p, ctx); !ok) return needs_repair(ok.error());
  for (const auto* list : {&skipped_roots, &skipped_network})
    for (const SkippedFolder& s : *list)
      out.warnings.push_back(localize_current(kSkippedFolder, s.alias, files::path_to_display(s.folder), s.reason));
  out.settings = std::move(settings);
  return out;
}

PolicyLoad load_policy(const fs::path& path, const stores::AccessValidationContext& ctx) {
  PolicyLoad out;
  auto text = stores::read_store_text(path);
  if (!text) {
    // A missing file gives no message, unlike one that cannot be read: having no policy yet is not
    // an error.
    if (!text.error().not_found()) out.message = localized_text(kFileAccessUnreadable);
    return out;
  }
  auto settings = stores::parse_access_settings(*text);
  // Any version other than 1 is treated like unreadable text, not interpreted in part.
  if (!settings || settings->version != 1) {
    out.message = localized_text(kFileAccessUnreadable);
    return out;
  }
  // Folders are rewritten before validation, so the checks and the stored policy see the same
  // form. Network paths are normalized as text; the others go through user_profile_dir.
  for (files::RootMap* map : {&settings->policy.roots, &settings->policy.network_roots})
    for (auto& [alias, folder] : *map)
      folder = files::is_unc_path(folder) ? files::path_from_text(files::normalize_display_path(folder)) : stores::user_profile_dir(folder);
  auto ok = stores::validate_folder_grants(settings->policy, ctx);
  if (ok) {
    out.settings = std::move(*settings);
    return out;
  }
  return repair_settings(std::move(*settings), ok.error(), ctx);
}

// An absent marker means waiting. Any other read error, and any content that is not exactly
// "cleared", gives clear_failed, so doubt is never reported as cleared.
IndexClearState read_search_marker(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / kSearchMarkerFileName, 4096);
  if (!text) return platform::is_not_found(text.error()) ? IndexClearState::waiting : IndexClearState::clear_failed;
  return *text == "cleared" ? IndexClearState::cleared : IndexClearState::clear_failed;
}

// found, missing or unusable for one of the engine's files.
EverythingLookup engine_file_state(const fs::path& p) {
  // The metadata describes a link itself and not its target, so a link to a working program still
  // ends up as unusable.
  auto meta = platform::symlink_metadata(p);
  if (!meta) return platform::is_not_found(meta.error()) ? EverythingLookup::missing : EverythingLookup::unusable;
  if (meta->kind == platform::FileKind::missing) return EverythingLookup::missing;
  if (meta->kind == platform::FileKind::directory || meta->kind == platform::FileKind::symlink)
    return EverythingLookup::unusable;
  return EverythingLookup::found;
}

std::optional<fs::path> program_folder() {
  auto exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace

std::string_view everything_lookup_name(EverythingLookup outcome) {
  // Indexed by the enumerator's value, so the names must stay in the enum's order, and a new
  // outcome needs a name here at the same position.
  static constexpr std::string_view kNames[] = {"found", "switched_off", "no_program_folder", "missing", "unusable"};
  return kNames[static_cast<std::size_t>(outcome)];
}

EverythingEngine look_for_everything_engine(const std::optional<fs::path>& program_folder) {
  EverythingEngine engine;
  // Whatever value the variable holds is not looked at; that it is set switches the engine off.
  if (platform::get_env("VELK_CONNECTOR_DISABLE_EVERYTHING")) {
    engine.outcome = EverythingLookup::switched_off;
    return engine;
  }
  if (!program_folder || program_folder->empty()) return engine;
  engine.folder = *program_folder / "everything";
  // Both files are required and the search stops at the first that fails. With Everything.exe
  // present and es.exe absent, the outcome is missing and file names es.exe.
  for (const char* file : {"Everything.exe", "es.exe"}) {
    engine.outcome = engine_file_state(*engine.folder / file);
    if (engine.outcome != EverythingLookup::found) {
      engine.file = file;
      return engine;
    }
  }
  return engine;
}

std::string_view index_clear_state_name(IndexClearState s) {
  // As with the lookup names, the position must match the enumerator's value.
  static constexpr std::string_view kNames[] = {"waiting", "indexing", "ready",    "directory_search",
                                                "unavailable", "clearing", "cleared", "clear_failed"};
  return kNames[static_cast<std::size_t>(s)];
}

void AccessRuntime::install_index_control(std::shared_ptr<IndexJobControl> control) {
  MutexLock lock(index_control_mu_);
  // The first control installed stays; later calls change nothing.
  if (!index_control_) index_control_ = std::move(control);
}

std::shared_ptr<IndexJobControl> AccessRuntime::index_control() const {
  MutexLock lock(index_control_mu_);
  // Returns a shared pointer copy, so the caller can use the control after the lock is released
  // and it stays alive meanwhile.
  return index_control_;
}

OpenedAccessRuntime open_access_runtime(const stores::RunProfile& home) {
  ProtectedLists lists = home.production()
                             ? production_protected_lists(gather_protected_path_inputs(home.data_dir))
                             : development_protected_lists(home.data_dir);
  return open_access_runtime_with(home, std::move(lists));
}

OpenedAccessRuntime open_access_runtime_with(const stores::RunProfile& home, ProtectedLists lists) {
  auto rt = std::make_shared<AccessRuntime>();
  const fs::path& data = home.data_dir;
  rt->data_dir = data;
  rt->file_access_path = data / stores::kFileAccessFileName;
  rt->token_store_path = data / stores::kAgentTokenStoreFileName;
  rt->search_indexes_dir = data / "search-indexes";
  rt->is_production = home.production();
  if (!home.production()) rt->dev_data_dir = data;
  rt->read_protected = std::move(lists.read);
  rt->write_protected = std::move(lists.write);
  // The sandbox lists are the production ones in both cases. A development run uses its own lists
  // for itself, so it has to build the production lists separately here.
  if (home.production()) {
    rt->sandbox_read_protected = rt->read_protected;
    rt->sandbox_write_protected = rt->write_protected;
  } else {
    ProtectedLists production = production_protected_lists(gather_protected_path_inputs(data));
    rt->sandbox_read_protected = std::move(production.read);
    rt->sandbox_write_protected = std::move(production.write);
  }
  rt->runs_later = files::host_runs_later_table();

  std::optional<std::string> message;
  TokenLoad tokens = load_tokens(data, rt->token_store_path);
  message = tokens.message;

  const stores::AccessValidationContext ctx{rt->read_protected, rt->write_protected, rt->dev_data_dir, nullptr};
  PolicyLoad policy = load_policy(rt->file_access_path, ctx);
  // When both loads fail, the policy's message replaces the tokens' message, as only one can be
  // returned.
  if (policy.message) message = policy.message;

  {
    auto st = rt->state.write();
    // Starts at 1 when tokens were loaded or migrated and at 0 for an empty list.
    st->store_counter = tokens.tokens.empty() ? 0 : 1;
    st->tokens = std::move(tokens.tokens);
    if (policy.settings) {
      st->preserve_legacy_read_only = policy.settings->preserve_legacy_read_only;
      st->policy = std::move(policy.settings->policy);
    }
    // A failure of either file sets this flag, and persist_agent_tokens_blocking then leaves the
    // token store on disk as it is.
    st->store_unreadable = message.has_value();
  }
  *rt->migrated_secret.lock() = std::move(tokens.migrated_secret);
  *rt->warnings.lock() = std::move(policy.warnings);
  rt->index_clear_state.replace(read_search_marker(data));
  rt->everything_engine = look_for_everything_engine(program_folder());
  // The two directories are set only when both engine files were found; the outcome itself is kept
  // in every case.
  if (rt->everything_engine.outcome == EverythingLookup::found) {
    rt->everything_dir = rt->everything_engine.folder;
    rt->everything_data_dir = data / "everything";
  }
  return OpenedAccessRuntime{std::move(rt), std::move(message)};
}

std::optional<stores::AgentTokenRecord> find_enabled_agent_token(const AccessRuntime& runtime, std::string_view id) {
  // The read lock lasts until the return, and the record is copied out because a reference into
  // the list would not be protected afterwards.
  auto st = runtime.state.read();
  for (const stores::AgentTokenRecord& t : st->tokens)
    if (t.enabled && t.id == id) return t;
  return std::nullopt;
}

namespace {

// The first enabled token whose digest is `digest`. Every enabled token is
// compared, so the time taken tells nothing about which one matched.
const stores::AgentTokenRecord* enabled_token_with_digest(const std::vector<stores::AgentTokenRecord>& tokens,
                                                          const platform::Sha256Digest& digest) {
  const stores::AgentTokenRecord* found = nullptr;
  for (const stores::AgentTokenRecord& t : tokens)
    if (t.enabled && constant_time_equal(t.token_digest, digest) && !found) found = &t;
  return found;
}

}  // namespace

std::optional<stores::AgentTokenRecord> find_agent_token_by_bearer(const AccessRuntime& runtime,
                                                           std::optional<std::string_view> authorization) {
  static constexpr std::string_view kBearer = "Bearer ";
  // The scheme is matched with this exact case and one space. A second space would become part of
  // the hashed text, so the token would not match.
  if (!authorization || !authorization->starts_with(kBearer)) return std::nullopt;
  const platform::Sha256Digest digest = platform::sha256(authorization->substr(kBearer.size()));
  auto st = runtime.state.read();
  const stores::AgentTokenRecord* found = enabled_token_with_digest(st->tokens, digest);
  if (!found) return std::nullopt;
  // Copies the record while the read lock is still held, since found points into the guarded list.
  return *found;
}

void PendingSecrets::erase(std::string_view id) {
  // Returns without taking the lock when the flag says that there are no secrets.
  if (none_.load(std::memory_order_acquire)) return;
  auto held = lock();
  if (auto it = held->find(std::string(id)); it != held->end()) held->erase(it);
}

namespace {

bool write_back_due(MonotonicClock::rep saved, MonotonicClock::time_point now) {
  // The never-saved mark is a sentinel and not a time, so it is tested before the subtraction.
  // After a save at 100 s, the next write is due from 160 s on.
  return saved == AccessRuntime::kNeverSaved ||
         now - MonotonicClock::time_point(MonotonicClock::duration(saved)) >= kLastUsedWriteInterval;
}

bool last_used_write_back_due(const AccessRuntime& runtime) {
  return write_back_due(runtime.last_used_saved_at.load(std::memory_order_relaxed), runtime.monotonic_now());
}

}  // namespace

std::optional<MatchedAgentToken> match_agent_token_by_secret(const AccessRuntime& runtime, std::string_view secret,
                                                             std::string_view now_text) {
  const platform::Sha256Digest digest = platform::sha256(secret);
  auto st = runtime.state.read();
  const stores::AgentTokenRecord* found = enabled_token_with_digest(st->tokens, digest);
  if (!found) return std::nullopt;
  // Tells the caller whether note_agent_token_used has anything to do. A token already stamped
  // with this second, and a store saved less than 60 seconds ago, give false.
  const bool stamp_due = found->last_used_at != now_text || last_used_write_back_due(runtime);
  return MatchedAgentToken{*found, stamp_due};
}

bool note_agent_token_used(AccessRuntime& runtime, std::string_view id, const std::string& now_text) {
  // The stamp has a resolution of one second: a token used again within the
  // same second, with no write-back due, changes nothing, so the common case
  // takes only the shared lock and never stalls the other requests.
  {
    auto st = runtime.state.read();
    auto it = std::find_if(st->tokens.begin(), st->tokens.end(), [&](const auto& t) { return t.id == id; });
    if (it == st->tokens.end()) return false;
    if (it->last_used_at == now_text && !last_used_write_back_due(runtime)) return false;
  }
  auto st = runtime.state.write();
  // Searched again because the shared lock was released in between, and the token may have been
  // removed or moved within the list.
  auto it = std::find_if(st->tokens.begin(), st->tokens.end(), [&](const auto& t) { return t.id == id; });
  if (it == st->tokens.end()) return false;
  // Read before the stamp is set, since afterwards every token looks used. Only the call that sets
  // the first stamp returns true.
  const bool first_use = !it->last_used_at.has_value();
  it->last_used_at = now_text;
  const auto now = runtime.monotonic_now();
  // Checked again under the exclusive lock: of two callers that both saw a write as due, the
  // second finds the new time and skips it. The stamp in memory is kept either way.
  if (!write_back_due(runtime.last_used_saved_at.load(std::memory_order_relaxed), now)) return first_use;
  // Recorded before the write and whatever its result, so a failing disk is tried once per
  // interval and not on every request.
  runtime.last_used_saved_at.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  (void)stores::write_agent_token_store(runtime.token_store_path, st->tokens);
  return first_use;
}

void persist_agent_tokens_blocking(AccessRuntime& runtime) {
  // The guard is a temporary, so this lock is released before the state lock is taken.
  runtime.pending_secrets.lock()->clear();
  {
    auto st = runtime.state.read();
    // An empty list is not written, and neither is anything after a failed load, so the file on
    // disk is not replaced by a state that never held its contents.
    if (!st->tokens.empty() && !st->store_unreadable)
      (void)stores::write_agent_token_store(runtime.token_store_path, st->tokens);
  }
  if (auto control = runtime.index_control()) control->shut_down_index_worker();
}

std::vector<std::string> clone_startup_warnings(AccessRuntime& runtime) { return runtime.warnings.copy(); }

std::optional<stores::AccessPolicy> policy_snapshot(const AccessRuntime& runtime) { return runtime.state.read()->policy; }

IssuedProbe issue_probe_token(const std::shared_ptr<AccessRuntime>& runtime) {
  NewAgentTokenSecret s = new_agent_token_secret();
  // There is a single slot, so issuing a new probe ends the previous one. The slot keeps only the
  // digest; the secret itself is moved to the caller.
  const auto expires = runtime->monotonic_now() + kProbeTokenLifetime;
  *runtime->probe_token.lock() = ProbeSlot{s.token_digest, expires};
  return IssuedProbe{std::move(s.secret), s.token_digest, runtime};
}

bool is_probe_token(AccessRuntime& runtime, const std::array<std::uint8_t, 32>& bearer_digest) {
  auto slot = runtime.probe_token.lock();
  if (!*slot) return false;
  // A probe is still accepted at the exact moment of expiry and refused after it, when the slot is
  // also emptied. A match does not use it up, so the same probe works repeatedly until then.
  if (runtime.monotonic_now() > (*slot)->expires_at) {
    slot->reset();
    return false;
  }
  return constant_time_equal((*slot)->digest, bearer_digest);
}

}  // namespace qv::access
