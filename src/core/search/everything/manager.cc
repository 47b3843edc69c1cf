/*
 * Answers a name search for one scope from private Everything instances, or returns nothing so
 * that the caller searches another way. prepare() tries the NTFS instance first, then gathers rows
 * from the user's own Everything, then asks a folder instance through supervise(). Both kinds of
 * instance are made by setup_instance(), stay running between calls and are polled before they are
 * reused. All of this runs under mu_, and the queries of one call share one deadline. Rest times
 * keep a failed path from being tried again at once.
 */
#include "core/search/everything/manager.h"

#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "core/stores/atomic_write.h"
#include "core/base/language.h"
#include "core/files/components.h"
#include "core/files/guard.h"
#include "core/files/relative_path.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace qv::search::everything {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each message holds its text in Chinese, English, Japanese and Korean, in that order. All four
// need the same placeholders, as the same arguments fill whichever one is chosen.
constexpr Message kIndexDirFailed{
    {"无法准备 Everything 索引目录，已改用文件夹扫描：{}",
     "Failed to prepare the Everything index directory; fell back to folder scan: {}",
     "Everything のインデックス フォルダーを準備できませんでした。フォルダーのスキャンに切り替えました: {}",
     "Everything 색인 폴더를 준비하지 못해 폴더 검색으로 전환했습니다: {}"}};
constexpr Message kNtfsExited{
    {"Everything NTFS 索引进程意外退出（{}），将尝试重建",
     "The Everything NTFS indexing process exited unexpectedly ({}); will try to rebuild",
     "Everything の NTFS インデックス プロセスが予期せず終了しました ({})。再構築を試みます",
     "Everything NTFS 색인 프로세스가 예기치 않게 종료되었습니다({}). 다시 만들어 봅니다"}};
constexpr Message kNtfsStartFailed{
    {"无法启动 Everything NTFS 模式，已改用标准索引：{}",
     "Failed to start Everything NTFS mode; fell back to standard indexing: {}",
     "Everything の NTFS モードを開始できませんでした。標準のインデックスに切り替えました: {}",
     "Everything NTFS 모드를 시작하지 못해 표준 색인으로 전환했습니다: {}"}};
// Takes two numbers, the verified volumes and then the total, as in "1/3 volumes verified".
constexpr Message kNtfsNotVerified{
    {"Everything NTFS 卷索引验证尚未就绪（已验证 {}/{} 个卷），暂时改用标准索引",
     "Everything NTFS volume index verification is not ready ({}/{} volumes verified); temporarily fell back to "
     "standard indexing",
     "Everything の NTFS ボリューム インデックスの確認がまだ完了していません ({}/{} 個のボリュームを確認済み)。"
     "一時的に標準のインデックスに切り替えました",
     "Everything NTFS 볼륨 색인 확인이 아직 끝나지 않았습니다({}/{}개 볼륨 확인됨). 잠시 표준 색인으로 전환했습니다"}};
constexpr Message kManagedExited{
    {"托管的 Everything 索引进程意外退出（{}），正在重建实例",
     "The managed Everything indexing process exited unexpectedly ({}); rebuilding the instance",
     "管理対象の Everything インデックス プロセスが予期せず終了しました ({})。インスタンスを作り直します",
     "관리되는 Everything 색인 프로세스가 예기치 않게 종료되었습니다({}). 인스턴스를 다시 만듭니다"}};
constexpr Message kManagedPollFailed{
    {"无法检查托管的 Everything 进程状态（{}），正在重建实例",
     "Failed to check the managed Everything process status ({}); rebuilding the instance",
     "管理対象の Everything プロセスの状態を確認できませんでした ({})。インスタンスを作り直します",
     "관리되는 Everything 프로세스 상태를 확인하지 못했습니다({}). 인스턴스를 다시 만듭니다"}};
constexpr Message kManagedStartFailed{
    {"无法启动托管的 Everything，已改用文件夹扫描：{}",
     "Failed to start managed Everything; fell back to folder scan: {}",
     "管理対象の Everything を開始できませんでした。フォルダーのスキャンに切り替えました: {}",
     "관리되는 Everything을 시작하지 못해 폴더 검색으로 전환했습니다: {}"}};

// Shared by all queries of one prepare(): if the NTFS check uses 500 ms, the later queries have
// 400 ms left.
constexpr auto kQueryBudget = 900ms;
// An instance that does not answer within this time of its start counts as still building its
// database; after that, silence counts as failure.
constexpr auto kStartingTime = 180s;
// Pause after NTFS mode or the user's own Everything failed, before it is tried again.
constexpr auto kRest = 30s;
constexpr auto kWarningRepeat = 60s;

// Compares position by position, so the same folders in another order count as a different scope.
// This agrees with the scope hash, which depends on the order too.
bool same_paths(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!files::paths_equal_exact(a[i], b[i])) return false;
  return true;
}

// The GUID path is compared as well, so another volume under the same drive letter counts as a
// change.
bool same_volumes(const std::vector<NtfsVolume>& a, const std::vector<NtfsVolume>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!files::paths_equal_exact(a[i].root, b[i].root) || a[i].guid_path != b[i].guid_path) return false;
  return true;
}

std::vector<fs::path> volume_roots(const std::vector<NtfsVolume>& volumes) {
  std::vector<fs::path> out;
  for (const auto& v : volumes) out.push_back(v.root);
  return out;
}

}  // namespace

// The default host reads config_, not the parameter, which has been moved from by then. This
// relies on config_ being declared before host_.
EverythingManager::EverythingManager(EverythingConfig config, std::unique_ptr<EverythingHost> host)
    : config_(std::move(config)),
      host_(host ? std::move(host) : everything_process_host(config_.everything_dir, config_.index_dir)) {}

EverythingManager::~EverythingManager() { stop_instances(); }

void EverythingManager::attach_log(std::shared_ptr<stores::LogStore> log) {
  MutexLock lock(log_mu_);
  // The first log stays; later calls have no effect.
  if (!log_) log_ = std::move(log);
}

bool EverythingManager::service_running() const { return host_->service_running(); }

void EverythingManager::warn(std::string text) {
  std::shared_ptr<stores::LogStore> log;
  {
    // The pointer is copied so that log_mu_ is not held while the line is written. A separate
    // mutex also lets attach_log() proceed while a prepare() holds mu_.
    MutexLock lock(log_mu_);
    log = log_;
  }
  if (!log) return;
  text = stores::redact_secrets(text, false, 240).text;
  const auto now = host_->now();
  // A dropped repeat does not renew the stored time. The same text at 0, 30 and 61 s is written at
  // 0 and 61 s.
  if (last_warning_ && last_warning_->text == text && now - last_warning_->at < kWarningRepeat) return;
  stores::write_app_log_line(*log, stores::kLogWarning, text);
  last_warning_ = Warning{std::move(text), now};
}

// Can be called again on a stopped instance, since the process is cleared. Removing the entry from
// its container is left to the caller.
void EverythingManager::stop(ManagedEverything& instance) {
  if (instance.process) instance.process->stop();
  instance.process.reset();
}

void EverythingManager::stop_instances() {
  // Waits for a running prepare() to finish, because that holds mu_ throughout.
  MutexLock lock(mu_);
  for (auto& inst : instances_) stop(inst);
  instances_.clear();
  if (ntfs_instance_) stop(*ntfs_instance_);
  ntfs_instance_.reset();
  // Lets the next prepare() try NTFS mode at once. The rest time of the user's own Everything is
  // kept.
  ntfs_retry_after_.reset();
}

// Creates the folder, writes the ini and only then starts the process, which reads that ini. An
// early return leaves no process behind, because starting it is the last step that can fail.
std::expected<ManagedEverything, std::string> EverythingManager::setup_instance(const std::vector<fs::path>& roots,
                                                                                const std::vector<NtfsVolume>& volumes) {
  const bool ntfs = !volumes.empty();
  // Only a folder instance gets its roots into the hash. The NTFS instance keeps one folder and is
  // replaced when its roots or volumes change.
  const std::uint64_t hash = everything_scope_hash(config_.index_dir, roots, !ntfs);
  ManagedEverything inst;
  inst.instance_name = everything_instance_name(hash, platform::current_process_id());
  const fs::path folder = config_.index_dir / everything_instance_folder_name(hash, ntfs);
  if (auto r = platform::create_directories(folder); !r) return std::unexpected(r.error().message());
  auto folders = everything_folder_list(roots, volumes);
  if (!folders) return std::unexpected(folders.error());
  const fs::path ini = folder / "Everything.ini";
  if (auto r = stores::write_file_atomic(ini, everything_ini_text(*folders, volumes)); !r)
    return std::unexpected(r.error().message());

  auto process = host_->start(InstanceLaunch{inst.instance_name, folder, ini, folder / "Everything.db"});
  if (!process) return std::unexpected(process.error());
  inst.process = std::move(*process);
  // Kept so that later calls can tell, with same_paths and same_volumes, whether this instance
  // still fits the request.
  inst.roots = roots;
  inst.volumes = volumes;
  inst.start_deadline = host_->now() + kStartingTime;
  return inst;
}

// Finds or starts the folder instance for exactly these folders and queries it. The flag in the
// result tells whether the instance was still in its starting window. Nothing is returned only
// when a new instance could not be started.
std::optional<std::pair<EsQueryOutcome, bool>> EverythingManager::supervise(const std::vector<fs::path>& folders,
                                                                            std::string_view term,
                                                                            const std::atomic<bool>* cancel,
                                                                            Clock::time_point deadline) {
  std::optional<ManagedEverything> inst;
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (same_paths(it->roots, folders)) {
      // Taken out here and appended again below, which keeps the deque ordered by last use. The
      // loop has to end after the erase, as that invalidates the iterator.
      inst = std::move(*it);
      instances_.erase(it);
      break;
    }
  }
  if (inst) {
    // An instance that ended or cannot be polled is stopped and cleared, and the code below then
    // starts a new one within the same call.
    auto st = inst->process->poll();
    if (!st) {
      warn(localize_current(kManagedPollFailed, st.error()));
      stop(*inst);
      inst.reset();
    } else if (*st) {
      warn(localize_current(kManagedExited, **st));
      stop(*inst);
      inst.reset();
    }
  }
  if (!inst) {
    auto made = setup_instance(folders, {});
    if (!made) {
      warn(localize_current(kManagedStartFailed, made.error()));
      return std::nullopt;
    }
    inst = std::move(*made);
  }
  instances_.push_back(std::move(*inst));
  // With three instances held, a fourth scope makes the size 4 and the front one, unused the
  // longest, is stopped. The instance about to be queried sits at the back and is not affected.
  if (instances_.size() > kMaxFolderInstances) {
    stop(instances_.front());
    instances_.pop_front();
  }
  ManagedEverything& current = instances_.back();
  // Read before the query, so an instance whose window runs out during the query still counts as
  // starting.
  const bool starting = host_->now() < current.start_deadline;
  auto outcome = host_->query(current.instance_name, std::nullopt, term, kInstanceRowLimit, cancel, deadline);
  return std::make_pair(std::move(outcome), starting);
}

// Finds the volumes among the roots, brings the single NTFS instance in line with them, verifies
// every volume and then runs the search. When nothing is returned, prepare() goes on with the
// user's own Everything and folder instances.
std::optional<EverythingResult> EverythingManager::start_ntfs_mode(const std::vector<fs::path>& scope_folders,
                                                                   const std::vector<fs::path>& roots,
                                                                   std::string_view term,
                                                                   const std::atomic<bool>* cancel,
                                                                   Clock::time_point deadline) {
  const auto now = host_->now();
  if (roots.size() > kMaxScopeFolders || !config_.machine_everything) return std::nullopt;
  if (ntfs_retry_after_ && now < *ntfs_retry_after_) return std::nullopt;
  std::vector<NtfsVolume> volumes;
  // Checked on each call: once the service is gone the volume list stays empty, and the block
  // below stops an instance left from earlier.
  if (service_running()) {
    for (const auto& r : roots) {
      // Roots that yield no volume are not lost: setup_instance() passes all roots on, and those
      // that are no volume root go into the ini as folders.
      if (!files::path_to_utf8(r)) continue;
      if (auto guid = host_->ntfs_volume_guid_path(r)) volumes.push_back({r, *guid});
    }
  }
  if (volumes.empty()) {
    if (ntfs_instance_) stop(*ntfs_instance_);
    ntfs_instance_.reset();
    return std::nullopt;
  }
  if (ntfs_instance_) {
    // The ini lists volumes and folders at start, so a change of either needs a new instance. An
    // ended process is handled first and gets its warning even if the roots changed as well.
    const bool changed = !same_paths(ntfs_instance_->roots, roots) || !same_volumes(ntfs_instance_->volumes, volumes);
    auto st = ntfs_instance_->process->poll();
    if (!st || *st) {
      warn(localize_current(kNtfsExited, st ? **st : st.error()));
      stop(*ntfs_instance_);
      ntfs_instance_.reset();
    } else if (changed) {
      stop(*ntfs_instance_);
      ntfs_instance_.reset();
    }
  }
  if (!ntfs_instance_) {
    auto made = setup_instance(roots, volumes);
    if (!made) {
      warn(localize_current(kNtfsStartFailed, made.error()));
      ntfs_retry_after_ = now + kRest;
      return std::nullopt;
    }
    ntfs_instance_ = std::move(*made);
  }
  ManagedEverything& inst = *ntfs_instance_;
  const std::vector<fs::path> served = volume_roots(inst.volumes);
  // A single row for an empty term proves that a volume is indexed. The count lives in the
  // instance, so a later call resumes where this one stopped: with 2 of 3 volumes verified, it
  // begins at index 2.
  while (inst.verified_volumes < inst.volumes.size()) {
    auto check = host_->query(inst.instance_name, inst.volumes[inst.verified_volumes].root, "", 1, cancel,
                              deadline);
    if (check.status == EsStatus::found && !check.paths.empty()) {
      ++inst.verified_volumes;
      continue;
    }
    const bool starting = host_->now() < inst.start_deadline;
    auto running = inst.process->poll();
    // Still building: the instance is kept, and the caller learns that indexing is under way.
    if (check.status == EsStatus::not_ready && starting && running && !*running)
      return EverythingResult{{}, served, true, false};
    // Has to come before the stop below, so that a cancelled search does not cost a working
    // instance or start a rest time.
    if (cancel && cancel->load()) return std::nullopt;
    // Copied first because `inst` refers into ntfs_instance_, which the reset destroys.
    const std::size_t verified = inst.verified_volumes, total = inst.volumes.size();
    stop(inst);
    ntfs_instance_.reset();
    ntfs_retry_after_ = host_->now() + kRest;
    warn(localize_current(kNtfsNotVerified, verified, total));
    return std::nullopt;
  }
  std::optional<fs::path> folder;
  // front() needs a non-empty list, which prepare() ensures before it calls this method.
  if (!same_paths(scope_folders, roots)) folder = scope_folders.front();
  auto out = host_->query(inst.instance_name, folder, term, kInstanceRowLimit, cancel, deadline);
  switch (out.status) {
    case EsStatus::found: {
      // Worked out before the paths are moved away. 2047 rows are complete; 2048 may have been cut
      // off at the limit.
      const bool complete = out.paths.size() < kInstanceRowLimit;
      return EverythingResult{std::move(out.paths), served, false, complete};
    }
    case EsStatus::not_ready: return EverythingResult{{}, served, true, false};
    // The instance keeps running and no rest time is set, so the next search asks it again.
    case EsStatus::failed: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<EverythingResult> EverythingManager::prepare(const std::vector<fs::path>& scope_folders,
                                                           const std::vector<fs::path>& roots, std::string_view term,
                                                           const std::atomic<bool>* cancel) {
  // These tests need no shared state and run before the lock, so a scope that is ruled out does
  // not wait for another search.
  if (scope_folders.empty() || scope_folders.size() > kMaxScopeFolders) return std::nullopt;
  if (cancel && cancel->load()) return std::nullopt;
  // One network path among the scope folders or the roots rules out Everything for the whole
  // request.
  for (const auto& p : scope_folders)
    if (files::is_unc_path(p)) return std::nullopt;
  for (const auto& p : roots)
    if (files::is_unc_path(p)) return std::nullopt;

  MutexLock lock(mu_);
  if (auto r = platform::create_directories(config_.index_dir); !r) {
    warn(localize_current(kIndexDirFailed, r.error().message()));
    return std::nullopt;
  }
  // Taken after the lock, so time spent waiting for another search does not use up the budget.
  const auto deadline = host_->now() + kQueryBudget;
  // An NTFS instance that is still indexing also ends the call here, with an empty result marked
  // as indexing.
  if (auto ntfs = start_ntfs_mode(scope_folders, roots, term, cancel, deadline)) return ntfs;

  std::vector<fs::path> collected;
  // These rows serve only as a stopgap and are dropped if the folder instance answers below.
  if (config_.machine_everything && (!system_retry_after_ || host_->now() >= *system_retry_after_)) {
    for (const auto& folder : scope_folders) {
      auto rows = host_->query(std::nullopt, folder, term, kSystemRowLimit, cancel, deadline);
      if (rows.status != EsStatus::found) {
        // One failed folder ends the loop and starts the rest time, but rows from earlier folders
        // stay. The row limit holds per folder, so four folders can yield up to 1024 rows.
        system_retry_after_ = host_->now() + kRest;
        break;
      }
      collected.insert(collected.end(), rows.paths.begin(), rows.paths.end());
    }
  }
  auto managed = supervise(scope_folders, term, cancel, deadline);
  if (!managed) return std::nullopt;
  auto& [outcome, starting] = *managed;
  // The instance covers the whole scope, so its answer replaces the collected rows instead of
  // being merged with them.
  if (outcome.status == EsStatus::found) {
    const bool complete = outcome.paths.size() < kInstanceRowLimit;
    return EverythingResult{std::move(outcome.paths), {}, false, complete};
  }
  // Past the starting window a missing answer is a failure, and the collected rows are given up
  // too.
  if (!starting) return std::nullopt;
  // While the instance builds its database, the likeliest folders get an
  // instance of their own, and the user's own Everything helps out.
  auto priority = everything_priority_folders(scope_folders);
  // If the priority folders are the scope itself, the instance just asked would only be asked
  // again.
  if (!priority.empty() && !same_paths(priority, scope_folders)) {
    // This can push out the oldest instance, but not the one for the scope, which is second from
    // the back.
    if (auto quick = supervise(priority, term, cancel, deadline); quick && quick->first.status == EsStatus::found)
      collected.insert(collected.end(), quick->first.paths.begin(), quick->first.paths.end());
  }
  // Marked as indexing and not complete. The paths come from several queries and are not checked
  // for duplicates here.
  return EverythingResult{std::move(collected), {}, true, false};
}

// The fixed order of the result matters: same_paths and the scope hash depend on it, so the same
// folders lead to the same instance each time.
std::vector<fs::path> everything_priority_folders(const std::vector<fs::path>& scope_folders) {
  std::vector<fs::path> out;
  for (auto k : {platform::KnownFolder::desktop, platform::KnownFolder::documents, platform::KnownFolder::downloads}) {
    auto p = platform::known_folder(k);
    if (!p) continue;
    // Looks at the entry itself and not at a link's target, so a linked folder does not pass as a
    // directory.
    auto meta = platform::symlink_metadata(*p);
    if (!meta || meta->kind != platform::FileKind::directory) continue;
    // A folder equal to a scope folder passes as well as one beneath it.
    const bool below = std::any_of(scope_folders.begin(), scope_folders.end(),
                                   [&](const fs::path& s) { return files::path_starts_with_ignore_case(*p, s); });
    if (!below || !files::ensure_no_reparse_points(*p)) continue;
    // Two known folders can be redirected to the same place, which is then listed once.
    if (std::any_of(out.begin(), out.end(), [&](const fs::path& o) { return files::paths_equal_exact(o, *p); })) continue;
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace qv::search::everything
