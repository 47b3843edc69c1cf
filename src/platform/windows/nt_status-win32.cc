#include "platform/windows/nt_status-win32.h"

namespace qv::platform {

HandleError handle_error_from_status(NTSTATUS st, const char* what) {
  const SysError e{static_cast<int>(::RtlNtStatusToDosError(st)), what};
  switch (st) {
    case kStatusObjectNameNotFound:
    case kStatusObjectPathNotFound:
    case kStatusNoSuchFile: return {HandleErrorKind::NotFound, e};
    case kStatusObjectNameCollision: return {HandleErrorKind::AlreadyExists, e};
    case kStatusSharingViolation:
    case kStatusLockNotGranted: return {HandleErrorKind::Changed, e};
    case kStatusFileIsADirectory: return {HandleErrorKind::IsADirectory, e};
    case kStatusNotADirectory: return {HandleErrorKind::NotADirectory, e};
    case kStatusStoppedOnSymlink:
    case kStatusReparsePointEncountered: return {HandleErrorKind::EscapesRoot, e};
    default: return classify_open_error(e);
  }
}

}  // namespace qv::platform
