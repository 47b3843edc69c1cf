/*
 * Turns instants into RFC 3339 texts and back. Writing reduces an instant to whole Unix seconds
 * and formats them with an offset, zero for UTC or the platform's for local time; the current UTC
 * text is cached per thread. Parsing checks the text by position, then the ranges, and only then
 * builds the instant, so a malformed text gives none.
 */
#include "core/base/time.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>

#include "platform/clock.h"

namespace qv {

namespace {

// Adds the offset first and then splits the sum as if it were UTC. floor keeps times before 1970
// right: -1 falls on day -1 and gives 1969-12-31T23:59:59.
std::string format(std::int64_t unix_seconds, int offset_seconds) {
  using namespace std::chrono;
  const sys_seconds local{seconds(unix_seconds + offset_seconds)};
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is printed apart, so hours and minutes come from the magnitude: -12600 gives 3 and
  // 30, written -03:30.
  int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()), sign, off / 3600,
                (off % 3600) / 60);
  return buf;
}

std::int64_t unix_seconds(SystemTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string rfc3339_utc(SystemTime t) { return format(unix_seconds(t), 0); }

std::string rfc3339_local(SystemTime t) {
  auto s = unix_seconds(t);
  // The offset is asked for the instant being written, not for the current time.
  return format(s, platform::utc_offset_seconds(s));
}

std::string_view now_rfc3339_utc_of_thread() {
  // Every answer is stamped with it: each thread formats a second once.
  // Plain characters, nothing to destroy: the Windows build's runtime frees
  // a thread's thread_local storage before it runs the destructors of the
  // objects in it, so an ending thread (an io thread of a stopped server)
  // would destroy a string that is no longer there.
  thread_local std::int64_t second = INT64_MIN;
  thread_local char text[40];
  thread_local std::size_t length = 0;
  const std::int64_t s = unix_seconds(std::chrono::system_clock::now());
  // Compares for inequality, so a clock set back also renews the text. The INT64_MIN start value
  // makes a thread's first call format.
  if (s != second) {
    const std::string formatted = format(s, 0);
    length = std::min(formatted.size(), sizeof text);
    std::memcpy(text, formatted.data(), length);
    second = s;
  }
  return {text, length};
}

std::string now_rfc3339_utc() { return std::string(now_rfc3339_utc_of_thread()); }
std::string now_rfc3339_local() { return rfc3339_local(std::chrono::system_clock::now()); }

std::int64_t unix_ms(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t now_unix_ms() { return unix_ms(std::chrono::system_clock::now()); }

std::optional<SystemTime> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  // The size test precedes the direct indexing: 19 characters up to the seconds and at least one
  // for the zone.
  if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
      !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) ||
      s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se))
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // The first digit counts 100000000 ns, so .25 gives 250000000. After nine digits scale is 0
    // and further ones are read but add nothing.
    std::int64_t scale = 100000000;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om))
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ok() refuses dates such as 2025-02-29. Second 60 is allowed for leap seconds and carries into
  // the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // Local time is UTC plus the offset, so it is subtracted: 10:21:33+01:00 becomes 09:21:33 UTC.
  auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - seconds(offset);
  return time_point_cast<system_clock::duration>(tp + nanoseconds(nanos));
}

}  // namespace qv
