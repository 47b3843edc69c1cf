/*
 * Lists a folder one entry at a time over a Win32 find handle. Opening checks the folder's
 * attributes and starts the search, which already yields the first entry; next_ref hands that one
 * out before it asks the system for more. The state owns the handle and closes it when the listing
 * goes.
 */
#include <windows.h>

#include <cwchar>

#include "platform/dir_list.h"

namespace qv::platform {

// `pending` holds an entry not yet handed out while `has_pending` is set. Once `done` is set the
// handle is not read again.
struct DirListing::State {
  std::filesystem::path folder;
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW pending{};
  bool has_pending = false;
  bool done = false;
  ~State() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  }
};

DirListing::DirListing() = default;
DirListing::DirListing(DirListing&&) noexcept = default;
DirListing& DirListing::operator=(DirListing&&) noexcept = default;
DirListing::~DirListing() = default;

std::expected<DirListing, SysError> DirListing::open(const std::filesystem::path& folder) {
  DWORD attrs = ::GetFileAttributesW(folder.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error("open folder"));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(SysError{ERROR_DIRECTORY, "open folder"});
  // A junction or symbolic link carries this attribute itself, so a listing does not wander to the
  // link's target.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(SysError{ERROR_CANT_ACCESS_FILE, "open folder"});
  std::wstring pattern = folder.native();
  // "C:\a" becomes "C:\a\*", while "C:\" already ends in a separator and becomes "C:\*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  DirListing l;
  l.state_ = std::make_unique<State>();
  l.state_->folder = folder;
  l.state_->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &l.state_->pending,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (l.state_->find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      l.state_->done = true;  // an empty folder (a drive root has no "." entries)
      return l;
    }
    return std::unexpected(last_error("list folder"));
  }
  l.state_->has_pending = true;
  return l;
}

// Windows lists by name: the child is looked up below the folder's path,
// and open() refuses a reparse point in its place.
std::expected<DirListing, SysError> DirListing::open_child(const std::filesystem::path& name) const {
  // A default-constructed or moved-from listing has no state, hence no folder to look below.
  if (!state_) return std::unexpected(SysError{ERROR_INVALID_HANDLE, "open folder"});
  return open(state_->folder / name);
}

// An empty optional marks the end. A read error is reported once: `done` is set before it returns,
// so later calls report the end.
std::expected<std::optional<DirItemRef>, SysError> DirListing::next_ref() {
  if (!state_) return std::optional<DirItemRef>{};
  while (!state_->done) {
    if (!state_->has_pending) {
      if (!::FindNextFileW(state_->find, &state_->pending)) {
        state_->done = true;
        if (::GetLastError() == ERROR_NO_MORE_FILES) return std::optional<DirItemRef>{};
        return std::unexpected(last_error("read folder"));
      }
    }
    state_->has_pending = false;
    const WIN32_FIND_DATAW& d = state_->pending;
    // `has_pending` is already cleared here, so skipping a dot entry fetches the next one instead
    // of looping on it.
    if (std::wcscmp(d.cFileName, L".") == 0 || std::wcscmp(d.cFileName, L"..") == 0) continue;
    DirItemRef item;
    item.name = d.cFileName;
    item.directory = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.reparse_point = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    ULARGE_INTEGER t;
    t.LowPart = d.ftLastWriteTime.dwLowDateTime;
    t.HighPart = d.ftLastWriteTime.dwHighDateTime;
    constexpr std::uint64_t kEpoch = 116444736000000000ULL;
    // The subtraction is unsigned and would wrap for an earlier time, so such an entry keeps the
    // default `modified_ms`. A time 10,000 steps past kEpoch gives 1.
    if (t.QuadPart >= kEpoch) item.modified_ms = (t.QuadPart - kEpoch) / 10000ULL;
    return item;
  }
  return std::optional<DirItemRef>{};
}

}  // namespace qv::platform
