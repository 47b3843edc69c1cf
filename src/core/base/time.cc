#include "core/base/time.h"

#include "platform/clock.h"

namespace qv {

namespace {

void put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// Called for every audited request: the digits are placed directly (a
// formatted print costs several times more).
std::string format(std::int64_t unix_seconds, int offset_seconds) {
  using namespace std::chrono;
  const sys_seconds local{seconds(unix_seconds + offset_seconds)};
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{local - day};
  char sign = offset_seconds < 0 ? '-' : '+';
  int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  // A time point's range (years 1678 to 2261) and an offset under a day
  // keep every field within its width.
  const int year = int(ymd.year());
  std::string out = "0000-00-00T00:00:00+00:00";
  put2(&out[0], static_cast<unsigned>(year / 100));
  put2(&out[2], static_cast<unsigned>(year % 100));
  put2(&out[5], unsigned(ymd.month()));
  put2(&out[8], unsigned(ymd.day()));
  put2(&out[11], static_cast<unsigned>(hms.hours().count()));
  put2(&out[14], static_cast<unsigned>(hms.minutes().count()));
  put2(&out[17], static_cast<unsigned>(hms.seconds().count()));
  out[19] = sign;
  put2(&out[20], static_cast<unsigned>(off / 3600));
  put2(&out[23], static_cast<unsigned>((off % 3600) / 60));
  return out;
}

std::int64_t unix_seconds(SystemTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string rfc3339_utc(SystemTime t) { return format(unix_seconds(t), 0); }

std::string rfc3339_local(SystemTime t) {
  auto s = unix_seconds(t);
  return format(s, platform::utc_offset_seconds(s));
}

std::string now_rfc3339_utc() { return rfc3339_utc(std::chrono::system_clock::now()); }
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
  if (!digits(0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
      !digits(8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, h) ||
      s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se))
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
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
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - seconds(offset);
  return time_point_cast<system_clock::duration>(tp + nanoseconds(nanos));
}

}  // namespace qv
