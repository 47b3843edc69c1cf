// The mapping of the NTSTATUS of a handle-relative open, rename or delete
// to the handle layer's error kinds.
#pragma once

#include <windows.h>
#include <winternl.h>

#include "platform/handle.h"

namespace qv::platform {

// Not found (no such file, object name or path not found), name collision,
// sharing or lock violation (Changed), is / not a directory, stopped on a
// reparse point (EscapesRoot); anything else by its Win32 error.
HandleError handle_error_from_status(NTSTATUS status, const char* what);

}  // namespace qv::platform
