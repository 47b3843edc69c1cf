// UTF-8 <-> UTF-16 for the Windows layer. Unpaired surrogates become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

std::string to_utf8(std::wstring_view w);
std::wstring to_wide(std::string_view s);

}  // namespace qv::platform
