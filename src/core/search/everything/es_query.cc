/*
 * Answers one query by asking the message interface in batches, and starts es.exe only when that
 * gives no answer or cannot carry the folder. The same cancel flag and deadline bound both
 * attempts. es.exe hands over its rows in a file of its own in `index_dir`, which is read after a
 * zero exit code and removed at the end. Exit codes and parse errors are then mapped to the
 * outcome's status.
 */
#include "core/search/everything/es_query.h"

#include <thread>

#include "core/search/everything/es_command.h"
#include "core/base/secrets.h"
#include "core/base/text.h"
#include "platform/everything_ipc.h"
#include "platform/fs.h"

namespace qv::search::everything {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A null `cancel` leaves the deadline as the only limit.
bool stopped(const std::atomic<bool>* cancel, Clock::time_point deadline) {
  return (cancel && cancel->load()) || Clock::now() >= deadline;
}

// The message interface in batches of at most 256 rows, each within 150 ms.
// None: the interface cannot answer and es.exe is to be asked.
std::optional<EsQueryOutcome> query_by_messages(const std::optional<std::string>& instance,
                                                const std::string& search_text, std::uint32_t limit,
                                                const std::atomic<bool>* cancel, Clock::time_point deadline) {
  std::vector<fs::path> rows;
  // The rows gathered so far are the offset of the next batch: a limit of 600 asks for 256 at 0,
  // 256 at 256 and 88 at 512. A limit of 0 asks nothing and reports found with no rows.
  while (rows.size() < limit) {
    const auto batch = static_cast<std::uint32_t>(std::min<std::size_t>(256, limit - rows.size()));
    const auto batch_deadline = std::min(Clock::now() + 150ms, deadline);
    auto got = platform::everything_ipc_batch(instance, search_text, static_cast<std::uint32_t>(rows.size()),
                                              batch, batch_deadline, cancel);
    switch (got.status) {
      case platform::EverythingBatchStatus::unavailable:
        // Even after earlier batches succeeded, their rows are dropped here and es.exe starts from
        // the first row again.
        return std::nullopt;
      case platform::EverythingBatchStatus::not_loaded:
        // This is an answer, not none, so the caller returns it and es.exe is not tried.
        return EsQueryOutcome{EsStatus::not_ready, {}, {}};
      case platform::EverythingBatchStatus::answered:
        break;
    }
    if (got.rows.size() > batch) return std::nullopt;  // more than asked for: not to be trusted
    // A short batch means there are no more rows. With exactly 256 matches and a higher limit, the
    // first batch is full and an empty second one ends the loop.
    const bool last = got.rows.size() < batch;
    rows.insert(rows.end(), std::make_move_iterator(got.rows.begin()), std::make_move_iterator(got.rows.end()));
    if (last) break;
  }
  return EsQueryOutcome{EsStatus::found, std::move(rows), {}};
}

// A folder that the message interface's quoted search text can carry.
bool quotable(const std::optional<std::string>& text) {
  // The length 4 is needed because the set starts with a NUL, at which a plain C string would end
  // and leave the set empty.
  return text && text->find_first_of(std::string_view("\0\r\n\"", 4)) == std::string::npos;
}

}  // namespace

std::expected<int, std::string> run_with_deadline(const platform::SpawnOptions& command,
                                                  const std::atomic<bool>* cancel, Clock::time_point deadline) {
  auto child = platform::ChildProcess::spawn(command);
  if (!child) return std::unexpected(child.error().message());
  // Stopping is tested before polling, so a child that exits just as the deadline passes still
  // counts as interrupted. After the loop the kill precedes the wait, which could otherwise last
  // as long as the child runs.
  while (!stopped(cancel, deadline)) {
    auto st = child->try_wait();
    if (!st) return std::unexpected(st.error().message());
    // An exit without a code becomes -1, which `run_es_query` reports as failed.
    if (*st) return st->value().code.value_or(-1);
    std::this_thread::sleep_for(8ms);
  }
  (void)child->terminate();
  (void)child->wait();
  return std::unexpected(std::string("Everything query interrupted"));
}

EsQueryOutcome run_es_query(const EsTool& tool, const std::optional<std::string>& instance,
                            const std::optional<fs::path>& folder, std::string_view term, std::uint32_t limit,
                            const std::atomic<bool>* cancel, Clock::time_point deadline) {
  if (stopped(cancel, deadline)) return {EsStatus::not_ready, {}, {}};

  std::optional<std::string> folder_text;
  if (folder) folder_text = es_path_argument(*folder);
  // `folder_text` is none both without a folder and when the folder could not be converted, so
  // `folder` itself is tested to tell the two apart.
  if (!folder || quotable(folder_text)) {
    const std::string text = everything_ipc_search_text(folder_text, term);
    if (auto answer = query_by_messages(instance, text, limit, cancel, deadline)) return std::move(*answer);
  }

  // The message attempt may have used up the time, in which case no process is started.
  if (stopped(cancel, deadline)) return {EsStatus::not_ready, {}, {}};
  // The random token keeps queries that share `index_dir` from writing to the same file.
  const fs::path export_file = tool.index_dir / ("result-" + generate_random_token() + ".json");
  platform::SpawnOptions cmd;
  cmd.program = tool.es_path;
  cmd.args = es_query_arguments(instance, folder, term, limit, export_file);
  cmd.pipe_stdout = false;
  cmd.pipe_stderr = false;
  cmd.working_dir = tool.index_dir;
  auto code = run_with_deadline(cmd, cancel, deadline);

  EsQueryOutcome out;
  if (!code) {
    out.status = EsStatus::not_ready;
    out.error = code.error();
  } else if (*code == 0) {
    auto rows = parse_everything_export(export_file);
    if (rows) {
      out.status = EsStatus::found;
      out.paths = std::move(*rows);
    } else {
      out.status = EsStatus::failed;
      out.error = rows.error();
    }
  } else if (*code == 8) {
    out.status = EsStatus::not_ready;
  } else if (*code == 9) {
    // "-no-result-error" makes es.exe report an empty result by its exit code, so no export is
    // read and `paths` stays empty.
    out.status = EsStatus::found;  // no results
  } else {
    out.status = EsStatus::failed;
    out.error = "es.exe exited with code " + std::to_string(*code);
  }
  (void)platform::remove_file(export_file);
  // The rows are already in `out`, so removing the file loses nothing. A failed removal is
  // ignored, as es.exe may never have written one.
  return out;
}

}  // namespace qv::search::everything
