/*
 * Turns an NTSTATUS into a HandleError holding a kind to branch on and the Win32 error for
 * reporting.
 */
#include "platform/windows/nt_status-win32.h"

namespace qv::platform {

HandleError handle_error_from_status(NTSTATUS st, const char* what) {
  // Converted up front so every kind keeps its code: kStatusObjectNameNotFound gives not_found
  // with Win32 error 2.
  const SysError e{static_cast<int>(::RtlNtStatusToDosError(st)), what};
  switch (st) {
    case kStatusObjectNameNotFound:
    case kStatusObjectPathNotFound:
    case kStatusNoSuchFile: return {HandleErrorKind::not_found, e};
    case kStatusObjectNameCollision: return {HandleErrorKind::already_exists, e};
    // Another opener or lock holder is in the way, which callers see as changed.
    case kStatusSharingViolation:
    case kStatusLockNotGranted: return {HandleErrorKind::changed, e};
    case kStatusFileIsADirectory: return {HandleErrorKind::is_a_directory, e};
    case kStatusNotADirectory: return {HandleErrorKind::not_a_directory, e};
    case kStatusStoppedOnSymlink:
    case kStatusReparsePointEncountered: return {HandleErrorKind::escapes_root, e};
    default: return classify_open_error(e);
  }
}

}  // namespace qv::platform
