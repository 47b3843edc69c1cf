/*
 * Runs one in-place update from start to finish as a coroutine, with each slow step handed to
 * run_blocking. A release comes from the runtime's pending slot or, when that is empty, from a
 * fresh feed check; it is downloaded while ProgressTracker decides which chunks are worth an
 * event. Only when the download has succeeded is the service stopped, the search stopped, the
 * installer started and the program told to end. The order matters: earlier failures just return a
 * text, while failures after the stop must also undo the flags and may restart the service.
 */
#include "app/updater/update_install.h"

#include <nlohmann/json.hpp>

#include "core/base/blocking.h"
#include "core/search/maintenance.h"
#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "service/lifecycle/start.h"
#include "service/lifecycle/stop.h"
#include "service/operations/agent_tokens.h"
#include "service/operations/withdrawals.h"
#include "service/state/service_controller.h"
#include "app/base/desktop_host.h"
#include "app/updater/update_texts.h"

namespace qv::app::updater {

namespace {

// Either threshold is enough for a report, so a fast download is limited by bytes and a slow one
// still moves about every 120 ms as long as chunks arrive.
constexpr std::uint64_t kReportBytes = 65'536;
constexpr std::chrono::milliseconds kReportInterval{120};
constexpr std::chrono::seconds kDownloadTimeout{1'200};

void log_line(service::ServiceController& c, std::string_view level, const std::string& text) {
  if (c.runtime_log) stores::write_app_log_line(*c.runtime_log, level, text);
}

void emit_progress(DesktopHost* host, const UpdateProgress& p) {
  if (host) host->emit_event("update-progress", serialize_update_progress(p));
}

// Clears the one-installation flag unless the program is ending for the
// installer.
struct InstallSlot {
  // Holds a reference to the runtime's flag, so every early co_return below frees the slot without
  // its own cleanup. With keep set, the flag stays true and further installations are refused
  // until the process is gone.
  std::atomic<bool>& flag;
  bool keep = false;
  ~InstallSlot() {
    if (!keep) flag.store(false);
  }
};

}  // namespace

std::string serialize_update_progress(const UpdateProgress& p) {
  nlohmann::ordered_json o;
  o["stage"] = p.stage;
  o["downloaded"] = p.downloaded;
  // The key is written even for an unknown size, as null, so the window can tell an unknown total
  // from zero.
  if (p.total) o["total"] = *p.total;
  else o["total"] = nullptr;
  return o.dump();
}

std::optional<UpdateProgress> ProgressTracker::on_chunk(std::size_t length, std::optional<std::uint64_t> total,
                                                        Clock::time_point now) {
  // fetch_add returns the value before the addition, so length is added again to get the count
  // including this chunk.
  const std::uint64_t received = received_.fetch_add(length) + length;
  {
    MutexLock lock(size_mu_);
    known_size_ = total;
  }
  MutexLock lock(time_mu_);
  // With nothing reported yet, a 40,000-byte chunk after 10 ms sends nothing; a second one at 20
  // ms brings the count to 80,000, past 65,536, and is reported. The next report by size is then
  // due at 145,536.
  const bool bytes_due = received >= reported_.load() + kReportBytes;
  const bool time_due = now - last_report_ >= kReportInterval;
  const bool complete = total && received >= *total;
  if (!bytes_due && !time_due && !complete) return std::nullopt;
  // Both marks move together on every report, whichever condition caused it, so the byte and time
  // limits are measured from the same event.
  reported_.store(received);
  last_report_ = now;
  return UpdateProgress{"downloading", received, total};
}

UpdateProgress ProgressTracker::verifying() const {
  MutexLock lock(size_mu_);
  const std::uint64_t received = received_.load();
  // Falling back to the received count makes downloaded equal total, so a download of unknown size
  // still shows as complete while it is verified.
  return UpdateProgress{"verifying", received, known_size_ ? *known_size_ : received};
}

boost::asio::awaitable<Status> install_update_download(UpdaterEnv env) {
  service::ServiceController& c = *env.controller;
  UpdaterRuntime& rt = *env.runtime;
  // Steps that share the service and the downloaded file never overlap.
  if (rt.installing.exchange(true)) co_return fail(localize_current(kInstallRunning));
  InstallSlot slot{rt.installing};

  // A configured install_kind lets a test get past this refusal; the next check still requires a
  // kind that installs in place.
  if (!c.home.production() && !rt.config.install_kind) co_return fail(localize_current(kDevelopmentRefused));
  if (!installs_in_app(install_kind_of(rt, c.home.production()))) co_return fail(localize_current(kNoInAppInstall));

  auto feed = ReleaseFeed::build(rt.config.feed, kCheckTimeout);
  // Taking the release empties the slot, so a retry after a failure asks the feed again unless
  // another check has stored a release in the meantime.
  std::optional<ReleaseUpdate> update = rt.take_pending();
  if (!update) {
    if (!feed) co_return fail(localize_current(kConfigInvalid));
    auto check = [f = *feed, current = rt.config.current_version] { return f.check(current); };
    auto found = co_await async::run_blocking(std::move(check));
    if (!found) co_return fail(localize_current(kCheckUnavailable));
    // The result has three layers: found is empty when the job gave no answer, *found fails with a
    // FeedError, and **found is empty when no newer release exists. Only ***found is the release
    // itself.
    if (!*found) {
      co_return fail(localize_current(found->error().kind == FeedError::Kind::network ? kCheckFailed
                                                                                       : kCheckUnavailable));
    }
    if (!**found) co_return fail(localize_current(kLatestVersion));
    update = std::move(***found);
  }
  if (!feed) co_return fail(localize_current(kConfigInvalid));
  update->download_timeout = kDownloadTimeout;
  update->download_floor = rt.config.download_floor;
  log_line(c, "info", localize_current(kLogDownloadStart, update->version));

  emit_progress(env.host, UpdateProgress{"downloading", 0, std::nullopt});
  auto tracker = std::make_shared<ProgressTracker>(ProgressTracker::Clock::now());
  // The job owns copies of the feed, the release and the folder and shares the tracker, because it
  // runs outside this coroutine. The callbacks may capture by reference, since they are used
  // within the download call.
  auto download = [f = *feed, u = *update, tracker, host = env.host, folder = rt.config.installer_folder] {
    auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
      if (auto report = tracker->on_chunk(length, total, ProgressTracker::Clock::now())) emit_progress(host, *report);
    };
    auto on_complete = [&] { emit_progress(host, tracker->verifying()); };
    return f.download(u, folder, on_chunk, on_complete);
  };
  auto downloaded = co_await async::run_blocking(std::move(download));
  if (!downloaded || !*downloaded) {
    // A job that ended without a result is turned into an error of kind other, so logging and the
    // choice of message below handle both cases alike.
    FeedError error = downloaded ? downloaded->error() : FeedError{FeedError::Kind::other, "the download job ended"};
    log_line(c, "warning", localize_current(kLogDownloadFailed, error.text));
    switch (error.kind) {
      case FeedError::Kind::network: co_return fail(localize_current(kDownloadNetwork));
      case FeedError::Kind::signature: co_return fail(localize_current(kSignatureFailed));
      default: co_return fail(localize_current(kDownloadOther));
    }
  }
  DownloadedInstaller installer = std::move(**downloaded);
  // The larger of the counted bytes and the installer's own size is sent as both values, so the
  // last stage reads as full.
  const std::uint64_t size = std::max<std::uint64_t>(tracker->received(), installer.size);
  emit_progress(env.host, UpdateProgress{"installing", size, size});

  // From here on the service is touched.
  service::operations::abort_pending_switch(c, "suspended for update");
  {
    // The service lock is held from setting update_in_progress until the stop has finished, and is
    // released at the end of this block before the search is stopped.
    auto service = co_await c.service.lock();
    if (!service) co_return fail(localize_current(kStopFailed));
    c.update_in_progress.store(true);
    Status stopped = co_await service::stop_file_service(env.controller, **service);
    if (!stopped) {
      c.update_in_progress.store(false);
      // Releases the service lock early, so the log line is written without holding it.
      service.reset();
      log_line(c, "warning", localize_current(kLogStopFailed, stopped.error()));
      co_return fail(localize_current(kStopFailed));
    }
  }
  if (c.access) {
    auto stop_search = [access = c.access] {
      service::operations::stop_search_for_update(*access);
      return true;
    };
    (void)co_await async::run_blocking(std::move(stop_search));
  }

  // Set before the installer starts and taken back below if the start, or the ending of the
  // program, fails.
  c.shutting_down.store(true);
  auto install = [f = *feed, installer = std::move(installer)] { return f.install(installer); };
  auto installed = co_await async::run_blocking(std::move(install));
  Status outcome = installed ? std::move(*installed) : fail("the installer job ended");
  // The installer replaces this program: the program must end now. A
  // program that cannot end would keep the service stopped for good, so
  // that counts as a failed installation, not as success.
  if (outcome && !(env.host && env.host->end_for_update())) outcome = fail("the program could not end for the installer");
  if (outcome) {
    slot.keep = true;
    co_return outcome;
  }

  c.shutting_down.store(false);
  log_line(c, "warning", localize_current(kLogInstallerFailed, outcome.error()));
  {
    // The flag is cleared even if the lock could not be had, but the service is started only with
    // the lock and only when the user's stored choice is to have it enabled. The start's result is
    // dropped; the window gets the installation failure either way.
    auto service = co_await c.service.lock();
    c.update_in_progress.store(false);
    if (service && c.desktop_state.read()->desired_enabled)
      (void)co_await service::start_builtin_api(env.controller, **service, false);
  }
  if (c.access) search::schedule_access_refresh(c.access);
  co_return fail(localize_current(kInstallFailed));
}

}  // namespace qv::app::updater
