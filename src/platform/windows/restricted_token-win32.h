// The primary token of a contained command (sandbox-win32.cc): write-
// restricted, its privileges disabled, its restricting SIDs the sandbox
// SID, RESTRICTED, Everyone and the logon SID (when the process token has
// one), and a default DACL that grants the sandbox SID, RESTRICTED and the
// logon SID full access to what the command creates.
#pragma once

#include <windows.h>

#include <expected>

#include "platform/sandbox.h"
#include "platform/windows/owned_handle-win32.h"

namespace qv::platform::sandbox_win {

std::expected<OwnedHandle, LaunchError> create_restricted_token(PSID sandbox_sid);

}  // namespace qv::platform::sandbox_win
