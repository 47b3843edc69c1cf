// UTF-8 texts to and from the wide strings of the Win32 calls.
#pragma once

#include <string>
#include <string_view>

#include "core/base/text.h"

namespace qv::app::win32 {

inline std::wstring wide(std::string_view utf8) { return utf8_to_utf16<wchar_t>(utf8); }
inline std::string narrow(std::wstring_view units) { return utf16_to_utf8(units, false).value_or(std::string()); }

}  // namespace qv::app::win32
