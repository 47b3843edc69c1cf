/*
 * Runs update checks and passes their outcome on to the tray, to events and to notifications.
 * check_for_update holds the runtime's check lock, hands the blocking work to run_blocking and
 * stores the status only on success, so a failed check leaves the previous one in place. Kinds
 * that install in the app go through the signed feed, which records a pending release; the others
 * read only the manifest's version, notes and date. The loop repeats the check until shutdown, and
 * the last two functions present the stored status as JSON and as a version for the tray.
 */
#include "app/updater/update_check.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/redirect_error.hpp>

#include "core/base/blocking.h"
#include "core/base/text.h"
#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "service/state/service_controller.h"
#include "app/base/desktop_host.h"
#include "app/updater/bounded_fetch.h"
#include "app/updater/release_version.h"
#include "app/updater/update_texts.h"

namespace qv::app::updater {

namespace {

void log_line(stores::LogStore* log, std::string_view level, const LocalizedText& text) {
  if (log) stores::write_app_log_line(*log, level, text);
}

UpdateStatus base_status(const UpdaterRuntime& rt, InstallKind kind) {
  UpdateStatus s;
  s.configured = rt.configured();
  s.current_version = rt.config.current_version;
  s.install_kind = kind;
  s.releases_url = rt.config.releases_url;
  return s;
}

// This is a successful result, so a check ending here replaces the stored status and the loop
// waits its after_success pause.
UpdateStatus not_available(const UpdaterRuntime& rt, InstallKind kind, bool in_app) {
  UpdateStatus s = base_status(rt, kind);
  s.can_install_in_app = in_app;
  s.message = localize_current(kLatestVersion);
  return s;
}

// Failures split their information: the log receives the detail, while the caller gets a general
// localized message.
Result<UpdateStatus> static_route(UpdaterRuntime& rt, stores::LogStore* log, InstallKind kind) {
  const auto& feed = rt.config.feed;
  platform::HttpFetchRequest request{feed.manifest_url, feed.user_agent, kCheckTimeout, feed.ca_file};
  auto answer = fetch_bounded(request, kManifestLimit);
  if (!answer) {
    using K = BoundedFetchError::Kind;
    switch (answer.error().kind) {
      case K::setup: return fail(localize_current(kCheckUnavailable));
      case K::connect:
        log_line(log, "warning", localize_all(kLogCheckFailed, answer.error().detail));
        return fail(localize_current(kCheckFailed));
      case K::read:
        log_line(log, "warning", localize_all(kLogReadInterrupted, answer.error().detail));
        return fail(localize_current(kCheckFailed));
      case K::too_large:
        log_line(log, "warning", localize_all(kLogTooLarge));
        return fail(localize_current(kCheckUnavailable));
    }
  }
  // A missing manifest is an ordinary answer, logged as info and reported as being up to date.
  if (answer->status == 404) {
    log_line(log, "info", localize_all(kLogNoManifest));
    return not_available(rt, kind, false);
  }
  if (answer->status != 200) {
    log_line(log, "warning", localize_all(kLogUnexpectedStatus, answer->status));
    return fail(localize_current(kCheckUnavailable));
  }
  auto manifest = parse_static_manifest(answer->body);
  if (!manifest) {
    log_line(log, "warning", localize_all(kLogParseFailed, manifest.error()));
    return fail(localize_current(kCheckUnavailable));
  }
  // A version that is not a release version is a broken manifest, not
  // the latest version.
  auto plain = manifest_version(manifest->version);
  if (!plain) {
    log_line(log, "warning", localize_all(kLogParseFailed, plain.error()));
    return fail(localize_current(kCheckUnavailable));
  }
  // From here on only the bare text is used, so a manifest's "v1.2.3" is compared, logged and
  // shown as "1.2.3".
  const std::string& version = *plain;
  if (!is_newer_release(version, rt.config.current_version)) return not_available(rt, kind, false);
  log_line(log, "info", localize_all(kLogFound, version));
  UpdateStatus s = base_status(rt, kind);
  s.available = true;
  s.version = version;
  s.notes = manifest->notes;
  // Passed on as the manifest writes it, whereas the feed route gets its date rewritten by
  // facility_date_text.
  s.date = manifest->pub_date;
  return s;
}

// The pending release is cleared when the check finds nothing to offer and set when it finds a
// release. The failing branches leave it untouched, so one found earlier stays pending through a
// network error.
Result<UpdateStatus> feed_route(UpdaterRuntime& rt, stores::LogStore* log, InstallKind kind) {
  auto feed = ReleaseFeed::build(rt.config.feed, kCheckTimeout);
  if (!feed) return fail(localize_current(kConfigInvalid));
  auto found = feed->check(rt.config.current_version);
  if (!found) {
    // This kind also covers a manifest that does not parse and one without an entry for this
    // platform; they too end as being up to date.
    if (found.error().kind == FeedError::Kind::no_release) {
      rt.set_pending(std::nullopt);
      log_line(log, "info", localize_all(kLogNoManifest));
      return not_available(rt, kind, true);
    }
    log_line(log, "warning", localize_all(kLogCheckFailed, found.error().text));
    return fail(localize_current(found.error().kind == FeedError::Kind::network ? kCheckFailed : kCheckUnavailable));
  }
  // The outer level told failure from success; the inner optional is empty when the manifest
  // offers nothing newer.
  if (!*found) {
    rt.set_pending(std::nullopt);
    return not_available(rt, kind, true);
  }
  const ReleaseUpdate& update = **found;
  log_line(log, "info", localize_all(kLogFound, update.version));
  UpdateStatus s = base_status(rt, kind);
  s.available = true;
  s.version = update.version;
  s.notes = update.notes;
  s.date = update.date;
  s.can_install_in_app = true;
  // The pending copy keeps the address and signature that a download needs and that are not copied
  // into the status.
  rt.set_pending(update);
  return s;
}

}  // namespace

// A configured kind wins over detection, and `production` matters only when none is configured.
InstallKind install_kind_of(const UpdaterRuntime& rt, bool production) {
  if (rt.config.install_kind) return *rt.config.install_kind;
  return detect_install_kind(production);
}

Result<UpdateStatus> run_update_check(UpdaterRuntime& rt, stores::LogStore* log, InstallKind kind) {
  if (installs_in_app(kind)) return feed_route(rt, log, kind);
  // These kinds do not install in the app, so a release left pending by an earlier check is
  // dropped before the request, whatever its outcome.
  rt.set_pending(std::nullopt);
  return static_route(rt, log, kind);
}

boost::asio::awaitable<Result<UpdateStatus>> check_for_update(UpdaterEnv env, bool notify) {
  // The guard lives until the coroutine ends, so storing the status and notifying also happen
  // under the lock and two checks cannot interleave.
  auto guard = co_await env.runtime->check_lock.lock();
  if (!guard) co_return fail(localize_current(kCheckUnavailable));
  const InstallKind kind = install_kind_of(*env.runtime, env.controller->home.production());
  // The job captures its own copies of the runtime and log pointers instead of referring to this
  // coroutine's env.
  auto job = [rt = env.runtime, log = env.controller->runtime_log, kind] { return run_update_check(*rt, log.get(), kind); };
  auto done = co_await async::run_blocking(std::move(job));
  if (!done) co_return fail(localize_current(kCheckUnavailable));
  // Two failures are told apart: above, the job could not be run; here, the check itself failed
  // and its message goes back unchanged.
  if (!*done) co_return std::move(*done);
  // status refers into done, so done may be moved from only at the final co_return.
  const UpdateStatus& status = **done;
  env.runtime->set_status(status);
  if (env.host) {
    env.host->schedule_tray_refresh();
    env.host->emit_event("update-status-changed", serialize_update_status(status));
  }
  if (notify && env.host && status.available && status.version) {
    Language language;
    bool enabled;
    {
      // The values are copied out in a scope of their own, so the desktop state is let go before
      // the notification is shown.
      auto desktop = env.controller->desktop_state.read();
      language = desktop->language;
      enabled = desktop->update_notifications_enabled;
    }
    const std::string version(trim_white_space(*status.version));
    // note_notified comes last so that it is asked only when a notification is otherwise due; a
    // version found while notifications are off is not passed to it.
    if (enabled && !version.empty() && env.runtime->note_notified(version))
      env.host->show_notification(kNewVersionNotification, localize(language, kNotifyTitle, version),
                                  localize(language, status.can_install_in_app ? kNotifyInstall : kNotifyDownload));
  }
  co_return std::move(*done);
}

boost::asio::awaitable<void> run_update_loop(UpdaterEnv env) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::chrono::seconds pause = env.runtime->config.first_check;
  for (;;) {
    timer.expires_after(pause);
    boost::system::error_code ec;
    // redirect_error puts a failed wait into ec instead of throwing, so a cancelled timer simply
    // goes on to the shutdown test.
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (env.controller->shutting_down.load()) co_return;
    auto checked = co_await check_for_update(env, true);
    // The pause follows the outcome of the check just made; first_check applies only to the first
    // round.
    pause = checked ? env.runtime->config.after_success : env.runtime->config.after_failure;
  }
}

std::string update_state_json(UpdaterRuntime& rt, bool consume_prompt) {
  // exchange reads and clears the flag in one atomic step, so of two consuming callers only one
  // sees the prompt. Without consuming, the flag stays set for the next caller.
  const bool prompt = consume_prompt ? rt.open_prompt.exchange(false) : rt.open_prompt.load();
  auto status = rt.status();
  return std::string("{\"result\":") + (status ? serialize_update_status(*status) : "null") +
         ",\"open_prompt\":" + (prompt ? "true" : "false") + "}";
}

// Gives none while no status is stored, and also when the stored one offers no release.
std::optional<std::string> tray_new_version(const UpdaterRuntime& rt) {
  auto status = rt.status();
  if (!status || !status->available || !status->version) return std::nullopt;
  return status->version;
}

}  // namespace qv::app::updater
