// Operating-system failures as values. Every platform call that can fail
// returns std::expected<T, SysError>; the core never sees errno or
// GetLastError() directly.
#pragma once

#include <string>

namespace qv::platform {

struct SysError {
  // errno on POSIX, the Win32/NTSTATUS code on Windows; 0 when the failure
  // carries only a text.
  int code = 0;
  // Short description of what failed ("open", "rename", ...), and the
  // system's own text for the code.
  std::string what;

  // "what: system text (os error N)", the form the stores quote in their
  // messages.
  std::string message() const;
};

SysError last_error(std::string what);   // from errno / GetLastError()
SysError error_from_code(int code, std::string what);

}  // namespace qv::platform
