#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "platform/dir_watch.h"

namespace qv::platform {

namespace {

// Names created, removed or renamed, contents or times written; and the
// watched folder itself going away.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

struct DirWatch::State {
  int fd = -1;
  std::unordered_set<int> watches;
  bool missed = false;  // a folder could not be covered since the last poll
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

DirWatch::DirWatch() = default;
DirWatch::DirWatch(DirWatch&&) noexcept = default;
DirWatch& DirWatch::operator=(DirWatch&&) noexcept = default;
DirWatch::~DirWatch() = default;

std::expected<DirWatch, SysError> DirWatch::open(const std::filesystem::path& root) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error("inotify_init1"));
  auto state = std::make_unique<State>();
  state->fd = fd;
  int wd = ::inotify_add_watch(fd, root.c_str(), kMask | IN_DONT_FOLLOW);
  if (wd < 0) return std::unexpected(last_error("inotify_add_watch"));
  state->watches.insert(wd);
  DirWatch w;
  w.state_ = std::move(state);
  return w;
}

void DirWatch::add_folder(const std::filesystem::path& folder) {
  if (!state_) return;
  if (state_->watches.size() >= kMaxFolders) {
    state_->missed = true;
    return;
  }
  int wd = ::inotify_add_watch(state_->fd, folder.c_str(), kMask | IN_DONT_FOLLOW);
  if (wd < 0) {
    // A folder that vanished before it could be added changed its parent,
    // which is watched; anything else leaves a gap.
    if (errno != ENOENT) state_->missed = true;
    return;
  }
  state_->watches.insert(wd);
}

bool DirWatch::poll() {
  if (!state_) return false;
  bool changed = state_->missed;
  state_->missed = false;
  alignas(struct inotify_event) char buf[16384];
  while (true) {
    ssize_t n = ::read(state_->fd, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more queued
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(p);
      if (ev->mask & IN_IGNORED) state_->watches.erase(ev->wd);
      else changed = true;  // IN_Q_OVERFLOW included: events were lost
      p += sizeof(struct inotify_event) + ev->len;
    }
  }
  return changed;
}

}  // namespace qv::platform
