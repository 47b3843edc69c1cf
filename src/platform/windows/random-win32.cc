#include <windows.h>
#include <bcrypt.h>

#include "platform/random.h"

// RtlGenRandom is exported by advapi32 as SystemFunction036 and has no
// import-library declaration of its own.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace qv::platform {

std::expected<void, SysError> fill_random(std::span<std::uint8_t> out) {
  NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Success, informational and warning statuses all count as success.
  if (static_cast<ULONG>(status) < 0xC0000000UL) return {};
  if (SystemFunction036(out.data(), static_cast<ULONG>(out.size()))) return {};
  return std::unexpected(
      SysError{static_cast<int>(static_cast<ULONG>(status) & 0x7FFFFFFFUL), "BCryptGenRandom"});
}

}  // namespace qv::platform
