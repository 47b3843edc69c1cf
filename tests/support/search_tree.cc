/*
 * Builds the inputs of file-search tests and checks what they find against the real disk. Files
 * can get chosen modification times, an index is driven slice by slice towards its end, and the
 * hit builder rereads each found entry below the root its scope names. Tokens go straight into the
 * runtime's state, and the caller gets the plain secret back.
 */
#include "support/search_tree.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>

#include "core/files/components.h"
#include "core/base/secrets.h"
#include "platform/fs.h"

using namespace qv::access;

using namespace qv::stores;

using namespace qv::files;

namespace qv::test {

namespace fs = std::filesystem;

void set_mtime(const fs::path& p, std::int64_t unix_ms) {
#ifdef _WIN32
  // The C runtime cannot set a folder's time; the handle can.
  HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("set_mtime: open failed");
  ULARGE_INTEGER u;
  // FILETIME counts 100 ns ticks from 1601, so a millisecond is 10000 ticks and the constant
  // shifts 1970 onto that scale: unix_ms 1000 becomes 116444736010000000.
  u.QuadPart = static_cast<ULONGLONG>(unix_ms * 10000 + 116444736000000000LL);
  FILETIME ft{u.LowPart, u.HighPart};
  BOOL ok = ::SetFileTime(h, nullptr, nullptr, &ft);
  ::CloseHandle(h);
  if (!ok) throw std::runtime_error("set_mtime: SetFileTime failed");
#else
  using namespace std::chrono;
  const auto sys = system_clock::time_point(milliseconds(unix_ms));
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(sys));
#endif
}

void make_file(const fs::path& p, const std::string& content, std::optional<std::int64_t> unix_ms) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  // The temporary stream above is closed by now; data flushed after this call would replace the
  // chosen time.
  if (unix_ms) set_mtime(p, *unix_ms);
}

search::HitBuilder disk_hit_builder() {
  return [](const search::EntryView& e, const search::Scope& scope) -> std::optional<search::SearchHit> {
    const auto& root = scope.roots.at(e.root);
    fs::path rel = path_from_text(e.path());
    rel.make_preferred();
    auto meta = platform::symlink_metadata(root.second / rel);
    if (!meta) return std::nullopt;
    search::SearchHit h;
    h.root = root.first;
    h.path = e.path();
    h.directory = meta->kind == platform::FileKind::directory;
    // An entry that changed between file and folder since it was indexed gives no hit, like one
    // that is gone.
    if (h.directory != e.directory) return std::nullopt;
    h.size = h.directory ? 0 : meta->size;
    // A negative time would wrap to a huge unsigned value, so modified_ms then keeps its default.
    if (meta->modified_ms >= 0) h.modified_ms = static_cast<std::uint64_t>(meta->modified_ms);
    return h;
  };
}

std::string numbered(std::string_view prefix, int i, std::string_view suffix) {
  std::string out(prefix);
  out.append(std::to_string(i));
  out.append(suffix);
  return out;
}

std::string add_search_token(AccessRuntime& runtime, AgentTokenScopes scopes,
                             std::optional<std::set<std::string>> roots) {
  auto secret = new_agent_token_secret();
  AgentTokenRecord r;
  r.id = "tok-" + secret.token_hint;
  r.token_hash = secret.token_hash;
  r.token_digest = secret.token_digest;
  r.token_hint = secret.token_hint;
  r.enabled = true;
  r.scopes = scopes;
  r.roots = std::move(roots);
  r.created_at = "2026-01-01T00:00:00+00:00";
  runtime.state.write()->tokens.push_back(r);
  return secret.secret;
}

search::SliceResult finish_build(search::FileNameIndex& index, const search::ClockFn& clock, int max_slices) {
  for (int i = 0; i < max_slices; ++i) {
    auto r = search::build_index_snapshot(index, nullptr, clock);
    // Any result but not_finished ends the loop, so the caller must still check which one it got.
    if (r != search::SliceResult::not_finished) return r;
  }
  return search::SliceResult::not_finished;
}

}  // namespace qv::test
