#include <time.h>

#include "platform/clock.h"

namespace qv::platform {

int utc_offset_seconds(std::int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace qv::platform
