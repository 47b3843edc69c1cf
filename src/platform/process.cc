#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace qv::platform {

namespace {

// A reader wakes at least this often to notice the deadline or an early
// stop asked for by the other reader.
constexpr std::chrono::milliseconds kSlice{50};

}  // namespace

std::expected<Captured, SysError> capture_output(
    ChildProcess& child, std::chrono::steady_clock::time_point deadline, CaptureLimits limits,
    const std::function<bool(const Captured&)>& stop) {
  Captured cap;
  std::mutex mutex;
  std::atomic<bool> done{false};
  std::optional<SysError> error;

  // One thread per pipe, so that a tool filling one pipe never blocks on
  // the other.
  auto pump = [&](PipeReader pipe, std::string Captured::*into, std::size_t limit) {
    if (!pipe.is_open()) return;
    char buf[4096];
    while (!done.load()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        std::lock_guard lock(mutex);
        cap.timed_out = true;
        done = true;
        return;
      }
      auto wait = std::min(kSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      auto r = pipe.read(buf, wait);
      if (!r) {
        std::lock_guard lock(mutex);
        if (!error) error = r.error();
        return;
      }
      if (r->timed_out) continue;
      if (r->bytes == 0) return;
      std::lock_guard lock(mutex);
      std::string& dst = cap.*into;
      if (dst.size() < limit) dst.append(buf, std::min(r->bytes, limit - dst.size()));
      if (stop && !cap.stopped_early && stop(cap)) {
        cap.stopped_early = true;
        done = true;
      }
    }
  };

  std::thread err_thread(pump, child.take_stderr(), &Captured::err, limits.stderr_bytes);
  pump(child.take_stdout(), &Captured::out, limits.stdout_bytes);
  err_thread.join();
  if (error && !cap.timed_out && !cap.stopped_early) return std::unexpected(*error);
  return cap;
}

}  // namespace qv::platform
