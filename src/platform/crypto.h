// SHA-256 from the system's crypto provider (OpenSSL on Linux, CNG on Windows).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qv::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

}  // namespace qv::platform
