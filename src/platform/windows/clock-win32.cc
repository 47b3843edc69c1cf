/*
 * Finds the local zone's offset by turning one instant into UTC and local file times and
 * subtracting them.
 */
#include <windows.h>

#include "platform/clock.h"

namespace qv::platform {

int utc_offset_seconds(std::int64_t unix_seconds) {
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>((unix_seconds + 11644473600LL) * 10000000LL);
  FILETIME utc{u.LowPart, u.HighPart};
  SYSTEMTIME st_utc{}, st_local{};
  if (!::FileTimeToSystemTime(&utc, &st_utc)) return 0;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &st_utc, &st_local)) return 0;
  FILETIME local{};
  if (!::SystemTimeToFileTime(&st_local, &local)) return 0;
  ULARGE_INTEGER l;
  l.LowPart = local.dwLowDateTime;
  l.HighPart = local.dwHighDateTime;
  // Both counts are cast to signed first, so zones west of UTC come out negative. Two hours east
  // differs by 72,000,000,000 steps, giving 7200.
  return static_cast<int>((static_cast<long long>(l.QuadPart) - static_cast<long long>(u.QuadPart)) /
                          10000000LL);
}

}  // namespace qv::platform
