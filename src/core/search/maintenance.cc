/*
 * Lists and measures the index files, tracks the index state and carries out the rebuild and clear
 * commands. The commands run their blocking task through run_index_command, which logs the outcome
 * and hands back the error text. Both tasks take the search service's gate first, when there is a
 * service, and keep the marker file and the in-memory state in step. Clearing writes the marker,
 * stops running work, empties memory and then deletes what list_index_files names; a later rebuild
 * removes the marker so that indexing may resume.
 */
#include "core/search/maintenance.h"

#include <algorithm>
#include <limits>


#include "core/base/blocking.h"
#include "core/stores/log_records.h"
#include "core/stores/atomic_write.h"
#include "core/search/everything/manager.h"
#include "core/base/language.h"
#include "core/files/components.h"
#include "core/files/guard.h"
#include "core/search/preparation.h"
#include "core/search/service.h"
#include "platform/dir_list.h"
#include "platform/fs.h"

namespace qv::search {

namespace fs = std::filesystem;

namespace {

// These messages carry the same text in four languages, in the order Chinese, English, Japanese,
// Korean. A {} takes the detail of the underlying error, so it must be present in each of the
// four.
constexpr Message kNotAFile{{"索引缓存路径不是文件", "The index cache path is not a file",
                             "インデックス キャッシュのパスがファイルではありません", "색인 캐시 경로가 파일이 아닙니다"}};
constexpr Message kRebuildInterrupted{{"索引重建任务被中断", "The index rebuild task was interrupted",
                                       "インデックスの再構築タスクが中断されました", "색인 다시 만들기 작업이 중단되었습니다"}};
constexpr Message kRebuildStarted{{"已开始重建搜索索引", "Search index rebuild started",
                                   "検索インデックスの再構築を開始しました", "검색 색인 다시 만들기를 시작했습니다"}};
constexpr Message kRebuildFailed{{"重建搜索索引失败：{}", "Failed to rebuild the search index: {}",
                                  "検索インデックスを再構築できませんでした: {}", "검색 색인을 다시 만들지 못했습니다: {}"}};
constexpr Message kResumeFailed{{"无法恢复自动索引：{}", "Could not resume automatic indexing: {}",
                                 "自動インデックス作成を再開できませんでした: {}", "자동 색인을 다시 시작하지 못했습니다: {}"}};
constexpr Message kRetryClear{{"请先重试清除本地索引", "Retry clearing the local index first",
                               "先にローカル インデックスの消去をやり直してください", "먼저 로컬 색인 지우기를 다시 시도하세요"}};
constexpr Message kClearInterrupted{{"索引清理任务被中断", "The index cleanup task was interrupted",
                                     "インデックスの消去タスクが中断されました", "색인 정리 작업이 중단되었습니다"}};
constexpr Message kCleared{{"已清除搜索索引", "Search index cleared", "検索インデックスを消去しました",
                            "검색 색인을 지웠습니다"}};
constexpr Message kClearFailed{{"清除搜索索引失败：{}", "Failed to clear the search index: {}",
                                "検索インデックスを消去できませんでした: {}", "검색 색인을 지우지 못했습니다: {}"}};
constexpr Message kSaveClearedFailed{{"无法保存索引已清除状态：{}", "Could not save the index-cleared state: {}",
                                      "インデックス消去の状態を保存できませんでした: {}",
                                      "색인 지움 상태를 저장하지 못했습니다: {}"}};
constexpr Message kClearRetry{{"清除本地索引失败，请重试：{}", "Clearing the local index failed; try again: {}",
                               "ローカル インデックスを消去できませんでした。もう一度お試しください: {}",
                               "로컬 색인을 지우지 못했습니다. 다시 시도하세요: {}"}};

bool is_hex16(std::string_view s) {
  return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Lists a file unless it is missing; anything but a plain file is refused.
Status push_index_file_if_present(std::vector<fs::path>& out, const fs::path& p) {
  // Looks at the path itself without following a link, so a link in the file's place fails the
  // kind test below instead of leading to its target.
  auto meta = platform::symlink_metadata(p);
  if (!meta) {
    // A missing file counts as success and adds nothing; other read errors end the listing.
    if (platform::is_not_found(meta.error())) return {};
    return fail(meta.error().message());
  }
  if (auto ok = files::ensure_no_reparse_points(p.parent_path()); !ok) return fail(files::path_refusal_string(ok.error()));
  if (meta->kind != platform::FileKind::file) return fail(localized_text(kNotAFile));
  out.push_back(p);
  return {};
}

// The names in a folder, sorted; a missing folder is empty.
Result<std::vector<std::string>> read_index_dir(const fs::path& folder) {
  std::vector<std::string> names;
  auto meta = platform::symlink_metadata(folder);
  if (!meta) {
    if (platform::is_not_found(meta.error())) return names;
    return fail(meta.error().message());
  }
  if (auto ok = files::ensure_no_reparse_points(folder); !ok) return fail(files::path_refusal_string(ok.error()));
  auto listing = platform::DirListing::open(folder);
  if (!listing) return fail(listing.error().message());
  while (true) {
    auto item = listing->next();
    if (!item) return fail(item.error().message());
    // An empty item marks the end of the folder, whereas a failed one is an error, so a partly
    // read folder is not returned as if it were complete.
    if (!*item) break;
    names.push_back(files::path_text((*item)->name));
  }
  // The sort makes the result independent of the order in which the file system reports names.
  std::sort(names.begin(), names.end());
  return names;
}

void set_state(access::AccessRuntime& runtime, access::IndexClearState s) { runtime.index_clear_state.replace(s); }

void log_index(const std::shared_ptr<stores::LogStore>& log, std::string_view level, const LocalizedText& message) {
  // Without a log store the record is dropped and the command goes on.
  if (log) stores::write_log(*log, stores::LogCategory::index, level, message);
}

}  // namespace

Result<std::vector<fs::path>> list_index_files(const fs::path& data_dir) {
  std::vector<fs::path> out;
  if (auto r = push_index_file_if_present(out, data_dir / "file-name-index.json"); !r) return fail(r.error());
  auto indexes = read_index_dir(data_dir / "search-indexes");
  if (!indexes) return fail(indexes.error());
  for (const std::string& name : *indexes) {
    // 21 is 16 hex digits plus the 5 characters of ".json". The size is tested first, so the
    // digits can be cut out at fixed positions. Names of another shape are left out, and so the
    // clear command does not delete them.
    if (name.size() != 21 || !name.ends_with(".json") || !is_hex16(std::string_view(name).substr(0, 16))) continue;
    if (auto r = push_index_file_if_present(out, data_dir / "search-indexes" / name); !r) return fail(r.error());
  }
  auto instances = read_index_dir(data_dir / "everything");
  if (!instances) return fail(instances.error());
  for (const std::string& name : *instances) {
    // 22 is the 6 characters of "scope-" plus 16 hex digits.
    const bool scope = name.size() == 22 && name.starts_with("scope-") && is_hex16(std::string_view(name).substr(6));
    if (name != "ntfs-v1" && !scope) continue;
    const fs::path folder = data_dir / "everything" / name;
    // The helper below returns early when Everything.db is missing, before it looks at the parent
    // folder. This check refuses a redirected folder in that case too.
    if (auto ok = files::ensure_no_reparse_points(folder); !ok) return fail(files::path_refusal_string(ok.error()));
    if (auto r = push_index_file_if_present(out, folder / "Everything.db"); !r) return fail(r.error());
  }
  return out;
}

std::optional<std::uint64_t> index_files_bytes(const fs::path& data_dir) {
  auto files = list_index_files(data_dir);
  if (!files) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& f : *files) {
    auto meta = platform::symlink_metadata(f);
    // A file that vanishes between the listing and this call gives no total rather than one that
    // is too small.
    if (!meta) return std::nullopt;
    // Compares with the room left instead of adding first, which could wrap. With a total 10 below
    // the maximum and a file of 20 bytes, 20 exceeds 10 and the sum stays at the maximum.
    total = meta->size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                         : total + meta->size;
  }
  return total;
}

bool index_is_cleared(access::IndexClearState s) {
  return s == access::IndexClearState::clearing || s == access::IndexClearState::cleared || s == access::IndexClearState::clear_failed;
}

nlohmann::json serialize_index_state_value(access::IndexClearState state, std::optional<std::uint64_t> bytes) {
  nlohmann::json j;
  j["state"] = std::string(access::index_clear_state_name(state));
  // An unknown size becomes null, which keeps it apart from a known size of 0.
  j["bytes"] = bytes ? nlohmann::json(*bytes) : nlohmann::json(nullptr);
  return j;
}

void record_index_state(access::AccessRuntime& runtime, const IndexPage& page) {
  access::IndexClearState s;
  // The order matters: a page that is still scanning reports indexing even when it is also
  // incomplete, and the back end counts only for a finished, complete page.
  if (page.scanning) s = access::IndexClearState::indexing;
  else if (!page.complete) s = access::IndexClearState::unavailable;
  else if (page.backend == kBackendEverythingNtfs || page.backend == kBackendEverythingMixed) s = access::IndexClearState::ready;
  else s = access::IndexClearState::directory_search;
  set_state(runtime, s);
}

void shutdown_access_runtime(access::AccessRuntime& runtime) {
  {
    auto st = runtime.state.write();
    // Raises the old flag before replacing it: work that shares the old pointer sees that its
    // generation has ended, while later work picks up a new flag that is still false. The write
    // lock covers both steps, and the block releases it before index jobs are cancelled.
    st->generation->store(true);
    st->generation = std::make_shared<std::atomic<bool>>(false);
  }
  if (auto control = runtime.index_control()) control->cancel_index_jobs();
}

void stop_everything_instances(access::AccessRuntime& runtime) {
  auto service = search_service_of(runtime);
  if (service && service->everything) service->everything->stop_instances();
}

Status rebuild_search_index_task(access::AccessRuntime& runtime) {
  auto service = search_service_of(runtime);
  std::unique_lock<Mutex> gate;
  // The gate is taken before the state lock. The clear task holds the same gate from start to end,
  // so with a service present a rebuild waits for a running clear and then sees its final state.
  if (service) gate = std::unique_lock(service->gate->mutex);
  // This lock is held until the return, so others cannot see the state change between the removal
  // of the marker and the assignment below.
  auto state = runtime.index_clear_state.write();
  switch (*state) {
    case access::IndexClearState::cleared: {
      auto removed = platform::remove_file(runtime.data_dir / kIndexMarkerFile);
      // A marker that is already gone asks for nothing more: indexing resumes.
      if (!removed && !platform::is_not_found(removed.error()))
        return fail(localize_current(kResumeFailed, removed.error().message()));
      *state = access::IndexClearState::waiting;
      return {};
    }
    case access::IndexClearState::clear_failed:
      return fail(localized_text(kRetryClear));
    // Other states are left alone and count as success, so rebuild_search_index still schedules
    // its refresh.
    default:
      return {};
  }
}

// The gate is held exactly when there is a search service: a conditional
// lock, which the analysis cannot follow.
Status clear_search_index_task(access::AccessRuntime& runtime) NO_THREAD_SAFETY_ANALYSIS {
  auto service = search_service_of(runtime);
  std::unique_lock<Mutex> gate;
  if (service) gate = std::unique_lock(service->gate->mutex);
  const fs::path marker = runtime.data_dir / kIndexMarkerFile;
  // Written before anything is stopped or deleted. If the process ends halfway, the file still
  // says that a clear was under way; if this write fails, the index has not been touched yet.
  if (auto r = stores::write_file_atomic(marker, "clearing"); !r)
    return fail(localize_current(kSaveClearedFailed, r.error().message()));
  set_state(runtime, access::IndexClearState::clearing);
  if (service) service->gate->index_cancel_flag->store(true);
  // Searches and Everything instances are told to stop before memory is emptied and files are
  // removed; in the reverse order they could still be using what is being deleted.
  shutdown_access_runtime(runtime);
  stop_everything_instances(runtime);
  if (service) {
    IndexInstance& def = *service->default_instance;
    {
      // Each lock has its own block, so state_lock is released before the cursor lock is taken and
      // the two are never nested here.
      MutexLock state(def.state_lock);
      def.index = FileNameIndex{};
    }
    {
      MutexLock cursors(def.everything_cursors_lock);
      def.everything_cursors.clear();
    }
    cancel_worker_jobs(def);
    service->drop_scoped_instances();
  }
  // The lambda gathers each failure of the file work into one outcome. A plain early return would
  // skip the state update below and leave the state at clearing.
  Status outcome = [&]() -> Status {
    auto files = list_index_files(runtime.data_dir);
    if (!files) return fail(files.error());
    for (const fs::path& f : *files) {
      // Repeats the check just before the removal, because the path may have changed since the
      // listing.
      if (auto ok = files::ensure_no_reparse_points(f); !ok) return fail(files::path_refusal_string(ok.error()));
      auto removed = platform::remove_file(f);
      if (!removed && !platform::is_not_found(removed.error())) return fail(removed.error().message());
    }
    // Reached after all removals succeeded. An earlier failure returns first, so the marker still
    // reads "clearing" while the state becomes clear_failed.
    if (auto r = stores::write_file_atomic(marker, "cleared"); !r) return fail(r.error().message());
    return {};
  }();
  set_state(runtime, outcome ? access::IndexClearState::cleared : access::IndexClearState::clear_failed);
  if (!outcome) return fail(localize_current(kClearRetry, outcome.error()));
  return {};
}

namespace {

// A window command: its task on the blocking pool and one runtime log
// record of the outcome; the task's own message rejects the call.
boost::asio::awaitable<std::optional<std::string>> run_index_command(std::shared_ptr<access::AccessRuntime> runtime,
                                                                     std::shared_ptr<stores::LogStore> runtime_log,
                                                                     Status (*task)(access::AccessRuntime&),
                                                                     const Message& interrupted, const Message& done_text,
                                                                     const Message& failed) {
  // Named, not a temporary in the co_await expression (g++ 12, see
  // docs/architecture.md).
  auto job = [runtime, task] { return task(*runtime); };
  // Two results are nested: the outer one tells whether the job ran to its end, the inner one is
  // the task's own status. An outer failure returns the interrupted text and writes no log record.
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return localized_text(interrupted);
  if (!*done) {
    // The log gets the failure text in all languages, with the task's error filled in; the caller
    // gets that error alone.
    log_index(runtime_log, stores::kLogWarning, localize_all(failed, done->error()));
    co_return done->error();
  }
  log_index(runtime_log, stores::kLogInfo, localize_all(done_text));
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> rebuild_search_index(std::shared_ptr<access::AccessRuntime> runtime,
                                                                        std::shared_ptr<stores::LogStore> runtime_log) {
  // The runtime is passed as a copy because it is needed again after the wait, to schedule the
  // refresh.
  auto answer = co_await run_index_command(runtime, std::move(runtime_log), &rebuild_search_index_task,
                                           kRebuildInterrupted, kRebuildStarted, kRebuildFailed);
  if (!answer) schedule_access_refresh(std::move(runtime));
  co_return answer;
}

boost::asio::awaitable<std::optional<std::string>> clear_search_index(std::shared_ptr<access::AccessRuntime> runtime,
                                                                      std::shared_ptr<stores::LogStore> runtime_log) {
  co_return co_await run_index_command(std::move(runtime), std::move(runtime_log), &clear_search_index_task,
                                       kClearInterrupted, kCleared, kClearFailed);
}

void schedule_access_refresh(std::shared_ptr<access::AccessRuntime> runtime) {
  // The posted job owns a reference, which keeps the runtime alive until the job has run, even if
  // the caller lets go of its own.
  async::post_blocking([runtime = std::move(runtime)] { recompute_access_roots(runtime); });
}

}  // namespace qv::search
