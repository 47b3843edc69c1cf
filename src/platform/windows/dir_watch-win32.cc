/*
 * Reports that something changed below a folder, without saying what, through one
 * change-notification handle for the whole tree. The handle is opened once, asked by polling, and
 * closed with the state.
 */
#include <windows.h>

#include "platform/dir_watch.h"

namespace qv::platform {

struct DirWatch::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(handle);
  }
};

DirWatch::DirWatch() = default;
DirWatch::DirWatch(DirWatch&&) noexcept = default;
DirWatch& DirWatch::operator=(DirWatch&&) noexcept = default;
DirWatch::~DirWatch() = default;

std::expected<DirWatch, SysError> DirWatch::open(const std::filesystem::path& root) {
  HANDLE h = ::FindFirstChangeNotificationW(
      root.c_str(), TRUE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return std::unexpected(last_error("watch folder"));
  DirWatch w;
  w.state_ = std::make_unique<State>();
  w.state_->handle = h;
  return w;
}

// The handle watches the whole tree already.
void DirWatch::add_folder(const std::filesystem::path&) {}

// The zero timeout keeps this from blocking. A signalled handle is re-armed before returning, or
// each later poll would report the same change again. Several changes between two polls give one
// true.
bool DirWatch::poll() {
  if (!state_) return false;
  if (::WaitForSingleObject(state_->handle, 0) != WAIT_OBJECT_0) return false;
  ::FindNextChangeNotification(state_->handle);
  return true;
}

}  // namespace qv::platform
