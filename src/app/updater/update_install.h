// Installing the release a check found, for copies that install in place:
// download into the update folder with "update-progress" events, the
// signature checked against the configured key before anything starts, the service stopped in
// order, the installer started and the program ended. A failure before
// the service is touched leaves the connection as it was; a failure after
// it clears the flags and brings the service back when the user wants it
// running. One installation at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/base/mutex.h"
#include "core/base/result.h"
#include "app/updater/update_check.h"

namespace qv::app::updater {

struct UpdateProgress {
  std::string stage;  // "downloading", "verifying", "installing"
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

std::string serialize_update_progress(const UpdateProgress& p);

// The download's progress, shared by the chunk callbacks and the command:
// a report after 65,536 new bytes, 120 ms since the last one, or the last
// byte of a known size.
class ProgressTracker {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressTracker(Clock::time_point start) : last_report_(start) {}

  // One chunk; the report to send, if any.
  std::optional<UpdateProgress> on_chunk(std::size_t length, std::optional<std::uint64_t> total, Clock::time_point now);
  // The "verifying" report: the total is the received count when unknown.
  UpdateProgress verifying() const;
  std::uint64_t received() const { return received_.load(); }

 private:
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> reported_{0};
  mutable Mutex size_mu_;
  std::optional<std::uint64_t> known_size_ GUARDED_BY(size_mu_);
  Mutex time_mu_;
  Clock::time_point last_report_ GUARDED_BY(time_mu_);
};

// install_update's body: nothing when the installer was started and the
// program is ending, else the localized message for the window.
boost::asio::awaitable<Status> install_update_download(UpdaterEnv env);

}  // namespace qv::app::updater
