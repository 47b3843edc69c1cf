// The live access state that every file, search and token operation
// consults: the file-access policy and the agent tokens (behind one
// reader-writer lock), the protected-path lists, the secrets held for the
// window, the probe credential and the search index state.
//
// open_access_runtime() builds it once at start-up and never fails: a
// problem with a persisted file becomes one localized start-up message
// next to the runtime, which then runs with fewer tokens or without a
// policy.
//
// Locks, in the order they are taken: the save mutex (access-settings
// saves), `request_gate` (agent requests hold it shared for their whole
// blocking step; a change of the access settings or of the token list
// takes it exclusively first), `token_write_lock` (exclusive for every
// change of the token store), `state`, then one of the small mutexes
// (`pending_secrets`, `warnings`, `probe_token`, `migrated_secret`). The
// protected lists and paths never change after opening and are read
// without a lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/stores/access_settings.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/data_dir.h"
#include "core/base/language.h"
#include "core/files/guard.h"
#include "core/files/runs_later.h"
#include "core/access/protected_paths.h"
#include "core/base/guarded.h"

namespace qv::access {

using MonotonicClock = std::chrono::steady_clock;

// Index-state values, in `index_clear_state`.
enum class IndexClearState : std::uint8_t {
  waiting = 0,
  indexing = 1,
  ready = 2,
  directory_search = 3,
  unavailable = 4,
  clearing = 5,
  cleared = 6,
  clear_failed = 7,
};
// "waiting", "indexing", ... "clear_failed".
std::string_view index_clear_state_name(IndexClearState s);

// A flag shared with the work started under one access generation; the
// old flag is set when the policy or the token list changes.
using GenerationFlag = std::shared_ptr<std::atomic<bool>>;

// What the access layer asks of the search service's job control. The
// search service installs it once; without it there are no index jobs.
class IndexJobControl {
 public:
  virtual ~IndexJobControl() = default;
  // Stops the running index job and drops the queued ones.
  virtual void cancel_index_jobs() = 0;
  // Drops every queued and pending index job.
  virtual void clear_index_job_queue() = 0;
  // At shutdown: the worker's shutdown and cancel flags, queue dropped.
  virtual void shut_down_index_worker() = 0;
};

// Everything `state` guards.
struct AccessState {
  std::optional<stores::AccessPolicy> policy;  // none: file access not configured
  std::vector<stores::AgentTokenRecord> tokens;  // store order
  std::uint64_t store_counter = 0;       // raised on every store change
  GenerationFlag generation = std::make_shared<std::atomic<bool>>(false);
  bool preserve_legacy_read_only = false;
  // Set when opening produced a start-up message: the shutdown flush
  // leaves agent-tokens.json alone and the legacy surface reaches nothing.
  // Cleared when the user saves the access settings.
  bool store_unreadable = false;
};

// What the save mutex guards: whether a saved policy changed the search
// roots, for the search back end to prepare them again.
struct AccessSaveState {
  bool search_roots_changed = false;
};

// The short-lived credential of the service's own health probes.
struct ProbeSlot {
  std::array<std::uint8_t, 32> digest{};
  MonotonicClock::time_point expires_at;
};

// The secrets of new or rotated tokens by id, behind a mutex, with a flag
// that tells without the mutex whether any is held: an authorized request
// drops its token's secret, and mostly there is none to drop.
class PendingSecrets {
 public:
  using Map = std::unordered_map<std::string, std::string>;
  class Holder {
   public:
    Map* operator->() const { return map_; }
    Map& operator*() const { return *map_; }
    // Still under the lock: the flag follows every change.
    ~Holder() { none_->store(map_->empty(), std::memory_order_release); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

   private:
    friend class PendingSecrets;
    Holder(Mutex& mu, Map& map, std::atomic<bool>& none) : lock_(mu), map_(&map), none_(&none) {}
    std::unique_lock<Mutex> lock_;
    Map* map_;
    std::atomic<bool>* none_;
  };

  PendingSecrets() = default;
  PendingSecrets(const PendingSecrets&) = delete;
  PendingSecrets& operator=(const PendingSecrets&) = delete;

  // The holder takes the lock before the map is used.
  Holder lock() NO_THREAD_SAFETY_ANALYSIS { return Holder(mu_, map_, none_); }
  // Drops the secret of `id`; takes the mutex only while some secret is held.
  void erase(std::string_view id);

 private:
  Mutex mu_;
  Map map_ GUARDED_BY(mu_);
  std::atomic<bool> none_{true};
};

// Why this run has the Everything engine as its search back end or not,
// decided once at opening from the folder `everything` beside the program.
enum class EverythingLookup : std::uint8_t {
  found,              // Everything.exe and es.exe, both plain files
  switched_off,       // VELK_CONNECTOR_DISABLE_EVERYTHING is set (to any value)
  no_program_folder,  // the running program's own path is unknown
  missing,            // `file` is not in the folder (or the folder is not there)
  unusable,           // `file` is a folder, a link or cannot be examined
};

// The names the window's status gives the outcomes.
std::string_view everything_lookup_name(EverythingLookup outcome);

struct EverythingEngine {
  EverythingLookup outcome = EverythingLookup::no_program_folder;
  std::optional<std::filesystem::path> folder;  // <program folder>/everything, once the program folder is known
  std::string file;                             // the engine's file that is missing or unusable
};

// Looks for the engine in `program_folder`/everything: both Everything.exe
// and es.exe there, each neither a folder nor a link.
EverythingEngine look_for_everything_engine(const std::optional<std::filesystem::path>& program_folder);

class AccessRuntime {
 public:
  AccessRuntime() = default;
  AccessRuntime(const AccessRuntime&) = delete;
  AccessRuntime& operator=(const AccessRuntime&) = delete;

  // Fixed at opening.
  std::filesystem::path file_access_path;
  std::filesystem::path token_store_path;
  files::ProtectedList read_protected;
  files::ProtectedList write_protected;  // starts with every entry of read_protected
  // What the sandbox hides and keeps read-only: the production lists in
  // every profile, so that a command's reach never depends on how the
  // program was started.
  files::ProtectedList sandbox_read_protected;
  files::ProtectedList sandbox_write_protected;
  // What runs later as the user (core/files/runs_later.h), in every
  // profile: the file API refuses to write it, the sandbox keeps it
  // read-only.
  files::RunsLaterTable runs_later;
  std::filesystem::path search_indexes_dir;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> dev_data_dir;  // the data folder outside production
  std::optional<std::filesystem::path> everything_dir;
  std::filesystem::path everything_data_dir;  // meaningful only with everything_dir
  // What the look for the engine found: with everything_dir set, it is
  // the engine's folder (the search's status tells why when it is not).
  EverythingEngine everything_engine;
  bool is_production = true;

  // The policy and the tokens.
  Guarded<AccessState> state;

  MutexGuarded<AccessSaveState> save_state;  // the save mutex
  SharedMutex request_gate ACQUIRED_BEFORE(token_write_lock);
  SharedMutex token_write_lock;

  // When the last-used times were last written (monotonic ticks;
  // kNeverSaved before the first write); written only while `state` is
  // held for writing, read without it.
  static constexpr MonotonicClock::rep kNeverSaved = std::numeric_limits<MonotonicClock::rep>::min();
  std::atomic<MonotonicClock::rep> last_used_saved_at{kNeverSaved};
  MutexGuarded<std::optional<ProbeSlot>> probe_token;
  // The plaintext of a token migrated during this opening, until the
  // start-up load takes it to register it for masking.
  MutexGuarded<std::optional<std::string>> migrated_secret;
  // Secrets of new or rotated tokens by id, kept for the window's copy.
  PendingSecrets pending_secrets;
  // One line per authorized folder skipped by the start-up repair.
  MutexGuarded<std::vector<std::string>> warnings;
  // The client-identity updates of each token id in its current window
  // (velk_identity.h); taken alone, never with another lock.
  struct IdentityUpdateWindow {
    MonotonicClock::time_point start;
    std::uint32_t count = 0;
  };
  MutexGuarded<std::unordered_map<std::string, IdentityUpdateWindow>> identity_update_windows;

  Guarded<IndexClearState> index_clear_state{IndexClearState::waiting};

  // The monotonic clock of the probe expiry and the write-back throttle.
  std::function<MonotonicClock::time_point()> monotonic_now = [] { return MonotonicClock::now(); };

  // Installed once by the search service.
  void install_index_control(std::shared_ptr<IndexJobControl> control);
  std::shared_ptr<IndexJobControl> index_control() const;

 private:
  mutable Mutex index_control_mu_;
  std::shared_ptr<IndexJobControl> index_control_ GUARDED_BY(index_control_mu_);
};

// The start-up message of a token store that could not be read safely;
// saving the file access leaves it standing.
inline constexpr Message kAgentTokenUnreadable{
    {"无法安全读取 Agent 令牌，请检查凭据文件和目录权限",
     "Could not read the Agent token safely; check the credential file and directory permissions",
     "Agent トークンを安全に読み取れませんでした。資格情報ファイルとディレクトリの権限を確認してください",
     "Agent 토큰을 안전하게 읽을 수 없습니다. 자격 증명 파일과 디렉터리 권한을 확인하세요"}};

struct OpenedAccessRuntime {
  std::shared_ptr<AccessRuntime> runtime;
  std::optional<std::string> startup_message;
};

// Opens the runtime for the data folder of `home`: the agent-token store
// (migrating the older single-token file "agent-token" when the store does
// not exist), the protected lists, file-access.json with its repair, the
// search-index marker and the Everything engine beside the executable.
// Only the migration writes: the new store, then the old file deleted.
OpenedAccessRuntime open_access_runtime(const stores::RunProfile& home);

// The same with the protected lists given (tests, and hosts whose folders
// are known otherwise).
OpenedAccessRuntime open_access_runtime_with(const stores::RunProfile& home, ProtectedLists lists);

// ---- tokens ----

// A copy of the enabled token whose id equals `id` byte for byte.
std::optional<stores::AgentTokenRecord> find_enabled_agent_token(const AccessRuntime& runtime, std::string_view id);

// A copy of the enabled token whose digest equals the SHA-256 of the
// bearer secret (constant-time comparison). None for a missing header, one
// without the "Bearer " prefix, or no match.
std::optional<stores::AgentTokenRecord> find_agent_token_by_bearer(const AccessRuntime& runtime,
                                                           std::optional<std::string_view> authorization);
// find_agent_token_by_bearer for the secret itself (the header's text
// after "Bearer "), and under the same look at the tokens
// whether note_agent_token_used(runtime, id, now_text) has anything to do
// (`stamp_due`): not when the token's last-used time is already `now_text`
// and no write-back is due.
struct MatchedAgentToken {
  stores::AgentTokenRecord record;
  bool stamp_due = true;
};
std::optional<MatchedAgentToken> match_agent_token_by_secret(const AccessRuntime& runtime, std::string_view secret,
                                                             std::string_view now_text);

// After a bearer matched `id`: sets its last-used time to `now_text` and
// writes the whole store when no write-back happened yet in this process
// or at least 60 seconds (monotonic) passed since the last one. A failed
// write is ignored and not retried early. True when this was the token's
// first use (it had no last-used time).
bool note_agent_token_used(AccessRuntime& runtime, std::string_view id, const std::string& now_text);

// The shutdown flush: drops the held secrets, writes the store unless it
// is empty or was unreadable at start, stops the index worker.
void persist_agent_tokens_blocking(AccessRuntime& runtime);

// A copy of the start-up warnings.
std::vector<std::string> clone_startup_warnings(AccessRuntime& runtime);
// A copy of the policy in force.
std::optional<stores::AccessPolicy> policy_snapshot(const AccessRuntime& runtime);

// ---- the probe credential ----

struct IssuedProbe {
  std::string secret;  // agent-token form
  std::array<std::uint8_t, 32> digest{};
  std::shared_ptr<AccessRuntime> runtime;
};

inline constexpr std::chrono::seconds kProbeTokenLifetime{30};

// A new probe secret valid for 30 seconds; replaces any earlier probe.
IssuedProbe issue_probe_token(const std::shared_ptr<AccessRuntime>& runtime);

// Whether `bearer_digest` is the valid probe; clears the slot when it
// finds it expired, never a valid one.
bool is_probe_token(AccessRuntime& runtime, const std::array<std::uint8_t, 32>& bearer_digest);

}  // namespace qv::access
