/*
 * Builds SysError values from errno or a given code and renders them as text, such as "open: No
 * such file or directory (os error 2)"; code 0 yields the description alone.
 */
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace qv::platform {

std::string SysError::message() const {
  if (code == 0) return what;
  std::string text = what.empty() ? std::string() : what + ": ";
  text += std::strerror(code);
  text += " (os error " + std::to_string(code) + ")";
  return text;
}

SysError last_error(std::string what) { return SysError{errno, std::move(what)}; }

SysError error_from_code(int code, std::string what) { return SysError{code, std::move(what)}; }

}  // namespace qv::platform
