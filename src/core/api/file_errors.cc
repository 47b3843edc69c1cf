#include "core/api/file_errors.h"

#include "core/files/path_refusal.h"
#include "platform/error_kind.h"

namespace qv::api {

using platform::HandleErrorKind;

std::string system_error_display(const platform::SysError& e) {
  if (e.code == 0) return e.what;
  return platform::SysError{e.code, ""}.message();
}

FileErrorAnswer file_error_answer(const platform::HandleError& e, std::optional<std::string_view> not_found_text) {
  switch (e.kind) {
    case HandleErrorKind::not_found:
      if (not_found_text) return {404, std::string(*not_found_text), "nothing exists at this path"};
      return {409, std::string(kPathChangedRetry)};
    case HandleErrorKind::not_a_directory:
      if (not_found_text) return {404, std::string(*not_found_text), "this path, or a folder on the way to it, is a file"};
      return {400, "not a directory"};
    case HandleErrorKind::is_a_directory:
      if (not_found_text) return {404, std::string(*not_found_text), "this path is a folder, not a file; list it with /list"};
      return {400, "target is a directory"};
    case HandleErrorKind::escapes_root: return {400, files::path_refusal_string(files::PathRefusal::path_escapes_root)};
    case HandleErrorKind::changed:
    case HandleErrorKind::already_exists: return {409, std::string(kPathChangedRetry)};
    case HandleErrorKind::io: break;
  }
  if (platform::io_error_kind(e.error) == platform::IoErrorKind::permission_denied)
    return {403, "operating system denied access: " + system_error_display(e.error)};
  return {500, system_error_display(e.error)};
}

}  // namespace qv::api
