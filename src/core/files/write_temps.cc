/*
 * Recognises temporary files by name, keeps a process-wide record of the names in use and deletes
 * old files that nobody in this process has claimed. A WriteTempClaim enters its name for as long
 * as it lives, and is_stale_write_temp consults that record under the same mutex. The sweep first
 * lists the folder, collecting stale names, and then opens and deletes them one by one.
 */
#include "core/files/write_temps.h"

#include <mutex>
#include <set>

#include "core/base/mutex.h"
#include "core/files/components.h"
#include "platform/handle_io.h"
#include "platform/handle_write.h"

namespace qv::files {

namespace {

Mutex& claims_mutex() {
  static Mutex m;
  return m;
}
// Use only with claims_mutex held. A multiset lets two claims on one name coexist, and the name
// stays claimed until both are gone.
std::multiset<std::string>& claims() {
  static std::multiset<std::string> c;
  return c;
}

bool in_set(std::string_view s, bool (*ok)(char)) {
  for (char c : s)
    if (!ok(c)) return false;
  return true;
}
bool hex_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool url_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}


std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool is_write_temp_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".velk-", kSuffix = ".tmp";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // The length chooses the alphabet: 32 characters must be lower-case hex, 43 may be URL-safe
  // base64, and any other length is refused.
  return (middle.size() == 32 && in_set(middle, hex_char)) || (middle.size() == 43 && in_set(middle, url_char));
}

bool hidden_from_agents(std::string_view name, bool directory) { return !directory && is_write_temp_name(name); }

WriteTempClaim::WriteTempClaim(std::string name) : name_(std::move(name)) {
  MutexLock lock(claims_mutex());
  claims().insert(name_);
}

WriteTempClaim::~WriteTempClaim() {
  MutexLock lock(claims_mutex());
  // Erasing by iterator removes a single claim; erasing by name would also drop those of other
  // holders.
  if (auto it = claims().find(name_); it != claims().end()) claims().erase(it);
}

bool is_stale_write_temp(std::string_view name, std::int64_t modified_ms, std::int64_t now_ms) {
  // A file exactly 60,000 ms old counts as old enough. One dated in the future gives a negative
  // age and is kept.
  if (!is_write_temp_name(name) || now_ms - modified_ms < kStaleWriteTempAge.count()) return false;
  MutexLock lock(claims_mutex());
  return claims().find(std::string(name)) == claims().end();
}

std::size_t remove_stale_write_temps(const platform::FileHandle& dir) {
  std::vector<std::string> stale;
  const std::int64_t now = now_unix_ms();
  auto listed = platform::list_folder(dir, [&](platform::DirRecord&& r) {
    if (r.directory || r.reparse_point) return;
    // Ticks of 100 ns divided by 10,000 give milliseconds.
    const auto modified_ms = static_cast<std::int64_t>(platform::unix_ticks_of_file_time(r.last_write_1601_100ns) / 10'000);
    if (is_stale_write_temp(r.name, modified_ms, now)) stale.push_back(std::move(r.name));
  });
  // If listing fails, names already collected are dropped too and nothing is deleted.
  if (!listed) return 0;
  std::size_t removed = 0;
  for (const std::string& name : stale) {
    // Opened again by name, never through a link, and removed through the
    // handle: whatever took the name meanwhile is checked as a plain file.
    auto file = platform::open_relative(dir, path_from_text(name), platform::kAccessReadAttributes | platform::kAccessDelete,
                                        platform::Disposition::open_existing,
                                        platform::CreateOptions::non_directory_file,
                                        platform::kShareRead | platform::kShareWrite | platform::kShareDelete);
    if (!file) continue;
    // Only successful deletions are counted; a failure does not stop the loop.
    if (platform::delete_in_folder(*file, dir, path_from_text(name))) ++removed;
  }
  return removed;
}

std::size_t remove_stale_write_temps(const std::filesystem::path& folder) {
  auto dir = platform::open_by_path(folder, platform::kAccessListDirectory | platform::kAccessReadAttributes,
                                    platform::kShareRead | platform::kShareWrite);
  return dir ? remove_stale_write_temps(*dir) : 0;
}

}  // namespace qv::files
