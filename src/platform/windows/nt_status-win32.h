// The mapping of the NTSTATUS of a handle-relative open, rename or delete
// to the handle layer's error kinds.
#pragma once

#include <windows.h>
#include <winternl.h>

#include "platform/handle.h"

namespace qv::platform {

// NTSTATUS values the handle layer tells apart (ntstatus.h clashes with
// windows.h, so they are spelled out here).
inline constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
inline constexpr NTSTATUS kStatusStoppedOnSymlink = static_cast<NTSTATUS>(0x8000002DL);
inline constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
inline constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
inline constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
inline constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
inline constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
inline constexpr NTSTATUS kStatusLockNotGranted = static_cast<NTSTATUS>(0xC0000055L);
inline constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
inline constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
inline constexpr NTSTATUS kStatusReparsePointEncountered = static_cast<NTSTATUS>(0xC000050BL);

// Not found (no such file, object name or path not found), name collision,
// sharing or lock violation (Changed), is / not a directory, stopped on a
// reparse point (EscapesRoot); anything else by its Win32 error.
HandleError handle_error_from_status(NTSTATUS status, const char* what);

}  // namespace qv::platform
