// The window's file-access editing: the whole policy replaced at once,
// checked against the policy the page edited, validated, folder
// permissions kept across a change of scope mode, the first configuration
// written on a fresh data folder, then saved and put in force.
//
// The command holds the controller's `access_lock` from start to end, so
// two edits, or an edit and a token change, never interleave; the
// configuration activation of a first save takes the service lock inside
// it (access lock first, never the reverse).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "core/stores/access_settings.h"
#include "core/access/access_runtime.h"
#include "service/state/service_controller.h"
#include "core/base/language.h"
#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace qv::service::operations {

struct FileAccessEdit {
  std::optional<stores::FolderScope> expected_mode;  // none: the page saw no policy
  bool enable_all_operations = false;
};

// `edit` as the page sends it: unknown keys ignored,
// `enable_all_operations` required.
Result<FileAccessEdit> file_access_edit_from_json(const json::Value& v);

// Field by field; no current policy never equals a new one.
bool access_policy_equal(const std::optional<stores::AccessPolicy>& current, const stores::AccessPolicy& next);

// The new policy with `folder_grants` rebuilt from what the current policy
// allowed each selected folder; refused when no folder keeps anything.
Result<stores::AccessPolicy> keep_folder_permissions_blocking(const stores::AccessPolicy& current, const stores::AccessPolicy& next,
                                                      const access::AccessRuntime& access, Language language);

// The window command; a missing edit claims nothing and confirms nothing.
boost::asio::awaitable<Status> save_file_access(std::shared_ptr<ServiceController> controller, stores::AccessPolicy policy,
                                                std::optional<FileAccessEdit> edit);

}  // namespace qv::service::operations
