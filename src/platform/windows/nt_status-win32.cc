#include "platform/windows/nt_status-win32.h"

namespace qv::platform {

namespace {

// NTSTATUS values the status mapping needs (ntstatus.h clashes with
// windows.h, so they are spelled out here).
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr NTSTATUS kStatusLockNotGranted = static_cast<NTSTATUS>(0xC0000055L);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kStatusStoppedOnSymlink = static_cast<NTSTATUS>(0x8000002DL);
constexpr NTSTATUS kStatusReparsePointEncountered = static_cast<NTSTATUS>(0xC000050BL);

}  // namespace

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
