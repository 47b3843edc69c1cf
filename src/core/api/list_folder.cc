/*
 * Builds the JSON answer for one open folder in a single pass over the system's listing. The
 * callback turns each record that passes both filters into a Candidate and trims the list whenever
 * it reaches a high-water mark. The survivors are then cut to the cap, sorted and written out as
 * text. A failed listing returns its error and no partial answer.
 */
#include "core/api/list_folder.h"

#include "core/files/write_temps.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/json_text.h"
#include "core/base/text.h"
#include "platform/handle_io.h"
#include "platform/unicode.h"

namespace qv::api {
namespace {

struct Candidate {
  bool is_file;
  std::string sort_key;
  std::uint64_t ordinal;
  std::string name;
  double mtime;
  std::uint64_t size;
};

// Folders first, then the lower-cased names byte by byte, then the order
// in which the system listed them.
bool list_entry_order(const Candidate& a, const Candidate& b) {
  if (a.is_file != b.is_file) return !a.is_file;
  if (int c = a.sort_key.compare(b.sort_key); c != 0) return c < 0;
  return a.ordinal < b.ordinal;
}

void keep_first(std::vector<Candidate>& list, std::size_t cap) {
  if (list.size() <= cap) return;
  // Only splits the list, so that the cap smallest entries stand in front in no particular order;
  // the full sort comes once at the end. Ordinals are unique, so no two entries tie and the kept
  // set is fully determined.
  std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cap), list.end(), list_entry_order);
  list.resize(cap);
}

}  // namespace

std::expected<std::string, platform::HandleError> list_opened_folder(
    const platform::FileHandle& dir, std::size_t list_cap,
    const std::function<bool(const platform::DirRecord&)>& keep) {
  // The mark lies above the cap even for small caps (cap 100 gives 200, cap 0 gives 1), so
  // reaching it means that at least one entry is dropped.
  const std::size_t high_water = std::max(2 * list_cap, list_cap + 1);
  std::vector<Candidate> list;
  bool truncated = false;
  std::uint64_t ordinal = 0;
  auto listed = platform::list_folder(dir, [&](platform::DirRecord&& r) {
    if (files::hidden_from_agents(r.name, r.directory)) return;
    if (!keep(r)) return;
    Candidate c;
    c.name = utf8_lossy(r.name);
    c.sort_key = platform::lowercase_full(c.name);
    c.is_file = !r.directory;
    c.ordinal = ordinal++;
    // 100-nanosecond ticks to seconds with a fraction: 15,000,000 ticks become 1.5.
    c.mtime = static_cast<double>(platform::unix_ticks_of_file_time(r.last_write_1601_100ns)) / 10'000'000.0;
    c.size = r.size < 0 ? 0 : static_cast<std::uint64_t>(r.size);
    list.push_back(std::move(c));
    if (list.size() >= high_water) {
      keep_first(list, list_cap);
      truncated = true;
    }
  });
  if (!listed) return std::unexpected(listed.error());
  if (list.size() > list_cap) {
    keep_first(list, list_cap);
    truncated = true;
  }
  std::sort(list.begin(), list.end(), list_entry_order);
  // Written directly, members in the library's (sorted) order; the times go
  // through the library's own number form.
  std::string out;
  out.reserve(list.size() * 96 + 40);
  out += "{\"entries\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Candidate& c = list[i];
    if (i) out += ',';
    out += "{\"mtime\":";
    out += nlohmann::json(c.mtime).dump();
    out += ",\"name\":";
    json::append_json_string(out, c.name);
    out += ",\"size\":";
    out += std::to_string(c.size);
    out += c.is_file ? ",\"type\":\"file\"}" : ",\"type\":\"dir\"}";
  }
  out += truncated ? "],\"truncated\":true}" : "],\"truncated\":false}";
  return out;
}

}  // namespace qv::api
