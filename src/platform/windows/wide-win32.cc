/*
 * Converts between UTF-8 and UTF-16 in two passes, one to measure and one to fill a string of that
 * size. Lengths are passed explicitly, so embedded nulls are kept.
 */
#include <windows.h>

#include "platform/windows/wide-win32.h"

namespace qv::platform {

std::string to_utf8(std::wstring_view w) {
  // The API treats a length of zero as an error.
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::wstring to_wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace qv::platform
