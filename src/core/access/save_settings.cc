/*
 * Turns a policy into a stored record and then into live state, taking its locks in the order
 * `save_state`, `request_gate`, `state`. Every error return comes before the first assignment to
 * the live state, so a refused save has nothing to undo. The two helpers decide whether the search
 * roots differ and which index-clear state follows from that.
 */
#include "core/access/save_settings.h"

#include "core/stores/policy_rules.h"
#include "core/stores/atomic_write.h"
#include "core/stores/store_file.h"
#include "core/base/language.h"
#include "core/files/folders.h"

namespace qv::access {

namespace {

constexpr Message kSaveFailed{{"保存文件授权失败，原授权仍然有效",
                               "Saving the file authorization failed; the original authorization is still valid",
                               "ファイル許可を保存できませんでした。元の許可は引き続き有効です",
                               "파일 권한을 저장하지 못했습니다. 기존 권한은 계속 유효합니다"}};

bool search_roots_changed(const std::optional<stores::AccessPolicy>& old_policy, const stores::AccessPolicy& new_policy,
                          const AccessRuntime& runtime) {
  // The first policy always counts as a change, even if it yields no search roots.
  if (!old_policy) return true;
  // Both policies are filtered against this one listing, so a drive that comes or goes meanwhile
  // cannot look like a policy change.
  const files::RootMap drives = files::list_roots(runtime.dev_data_dir);
  const auto before = stores::filter_root_map(*old_policy, files::FileOperation::search, drives);
  const auto after = stores::filter_root_map(new_policy, files::FileOperation::search, drives);
  // Two absent maps are equal and one absent map is a change; the contents are compared only when
  // both exist.
  return before.has_value() != after.has_value() || (before && *before != *after);
}

// A working index state starts over; clearing and its outcomes stay.
IndexClearState after_roots_change(IndexClearState s) {
  switch (s) {
    case IndexClearState::clearing:
    case IndexClearState::cleared:
    case IndexClearState::clear_failed: return s;
    default: return IndexClearState::waiting;
  }
}

}  // namespace

Status save_access_settings_blocking(const stores::AccessPolicy& policy, AccessRuntime& runtime, bool legacy_read_only,
                                     const std::function<void()>& invalidate_approvals) {
  auto save = runtime.save_state.lock();
  {
    WriterLock gate(runtime.request_gate);
    auto st = runtime.state.write();
    const bool preserve = st->preserve_legacy_read_only || (!st->policy && legacy_read_only);

    // The stored file's unknown top-level keys are carried over; a stored
    // file that does not read is kept beside the new one.
    std::string stored;
    if (auto text = stores::read_store_text(runtime.file_access_path)) {
      stored = std::move(*text);
      auto old = stores::parse_access_settings(stored);
      if (!old || old->version != 1) {
        if (!stores::keep_refused_copy(runtime.file_access_path)) return fail(localized_text(kSaveFailed));
        // Unknown keys are carried over only from a file that parses as version 1; any other
        // starts from an empty text.
        stored.clear();
      }
    } else if (!text.error().not_found() && !stores::keep_refused_copy(runtime.file_access_path)) {
      return fail(localized_text(kSaveFailed));
    }
    const std::string record = stores::serialize_access_settings(stores::AccessSettings{1, policy, preserve}, stored);
    if (!stores::write_file_atomic(runtime.file_access_path, record)) return fail(localized_text(kSaveFailed));

    // Must run before `st->policy` is assigned below, as it compares against the old policy.
    const bool roots_changed = search_roots_changed(st->policy, policy, runtime);
    // Holders of the old flag see it turn true; work that picks up the generation later gets a
    // fresh false one.
    st->generation->store(true);
    st->generation = std::make_shared<std::atomic<bool>>(false);
    const auto index = runtime.index_control();
    if (index) index->cancel_index_jobs();
    st->policy = policy;
    st->preserve_legacy_read_only = preserve;
    st->store_unreadable = false;
    runtime.warnings.lock()->clear();
    if (roots_changed) {
      save->search_roots_changed = true;
      if (index) index->clear_index_job_queue();
      auto state = runtime.index_clear_state.write();
      *state = after_roots_change(*state);
    }
  }
  // `save_state` is still locked here, so the callback finishes before another save can begin.
  if (invalidate_approvals) invalidate_approvals();
  return {};
}

}  // namespace qv::access
