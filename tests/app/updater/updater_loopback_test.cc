// The updater against a loopback HTTPS server with a CA and a signing key
// made for the run: checks by both routes, the installation with its
// progress events, the signature gate, the service stop and the installer
// start, the refusals and the restore, hostile manifests and downloads;
// and the change-log fetch.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/registry.h"
#include "app/updater/changelog.h"
#include "app/updater/loopback_https.h"
#include "app/updater/minisign_signer.h"
#include "app/updater/release_version.h"
#include "app/updater/update_check.h"
#include "app/updater/update_install.h"
#include "core/base/encoding.h"
#include "core/stores/log_store.h"
#include "service/operations/operations_fixture.h"

namespace qv::app::updater {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Stands in for the desktop: it records what the updater asks of it and answers with fixed values.
// Calls may come from another thread while a test reads, so the lists are guarded by `mu` and the
// counters are atomic.
class FakeHost : public DesktopHost {
 public:
  void emit_event(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    // ordered_json keeps the keys in the order they were sent, so a test can compare dump() with
    // the exact payload text.
    events.emplace_back(std::string(event), json::parse(payload));
    cv.notify_all();
  }
  void schedule_tray_refresh() override { ++tray_refreshes; }
  Status open_with_system(const std::string&) override { return {}; }
  Status reveal_file(const fs::path&) override { return {}; }
  const Autostart* autostart() const override { return nullptr; }
  std::optional<bool> main_window_visible() const override { return true; }
  void set_main_window_title(std::string) override {}
  Status copy_secret(std::string_view) override { return {}; }
  std::optional<fs::path> ask_folder(const std::string&, const std::optional<fs::path>&) override { return {}; }
  std::optional<fs::path> ask_save_file(const std::string&, const std::string&, const std::string&,
                                        const std::string&) override {
    return {};
  }
  void show_notification(int id, std::string title, std::string) override {
    std::lock_guard lock(mu);
    notifications.push_back(std::to_string(id) + " " + title);
  }
  // With `end_allowed` false the host declines to end, which the installation must treat as a
  // failure. The flag is plain, not atomic: set it before an installation starts.
  bool end_for_update() override {
    ++end_requests;
    return end_allowed;
  }

  // Returns copies made under the lock, so a test can walk them while more events arrive.
  std::vector<json> payloads(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<json> out;
    for (const auto& [e, p] : events)
      if (e == name) out.push_back(p);
    return out;
  }
  // Waits for the first event of that name whose payload passes.
  void wait_event(const std::string& name, const std::function<bool(const json&)>& pass) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& [e, p] : events)
        if (e == name && pass(p)) return true;
      return false;
    })) << "no " << name;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> notifications;
  std::atomic<int> tray_refreshes{0}, end_requests{0};
  bool end_allowed = true;
};

// The installer stand-in reports its start through a FIFO the test reads,
// named in the installer's own text: a variable set for it would change
// the environment while the service's threads read it (the sandbox check
// started with the service), and glibc's getenv may crash on an array that
// a concurrent setenv or unsetenv moves.
class InstallerWatch {
 public:
  explicit InstallerWatch(const fs::path& fifo) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fd_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~InstallerWatch() { close(fd_); }
  // The stand-in's line, once it ran.
  std::string wait_line() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 60'000) != 1) return {};
    char buf[256];
    ssize_t n = read(fd_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
};

// An installer large enough for several progress reports, that reports
// its start to `fifo`.
std::string installer_script(const fs::path& fifo) {
  // "$*" echoes the arguments, so a test also sees how the installer was called. The path stands
  // in single quotes and must hold none itself.
  std::string s = "#!/bin/sh\necho \"started $*\" > '" + fifo.string() + "'\n";
  // 4,000 comment lines of 63 bytes make 252,000 bytes that the shell skips, several times the
  // bytes between two progress reports.
  for (int i = 0; i < 4'000; ++i) s += "# " + std::string(60, 'x') + "\n";
  return s;
}

// A folder that was never created counts as empty; fs::is_empty would throw for it.
bool holds_nothing(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

// Gives a test its own server, signing key, host and a runtime configured to use them. A test sets
// the server's answers, then calls check() and install(), which share `runtime_`: a release found
// by the first waits there for the second.
class UpdaterLoopback : public test::OperationsHome {
 protected:
  void SetUp() override {
    OperationsHome::SetUp();
    UpdaterConfig c;
    c.feed.manifest_url = server_.url("/latest.json");
    c.feed.public_key = signer_.public_key_setting();
    c.feed.user_agent = "Quorvane/0.6.4";
    c.feed.ca_file = server_.ca_file();
    // This address and the page base below are compared as text; the requests go to the loopback
    // server.
    c.releases_url = "https://example.test/releases/latest";
    c.changelog_raw_base = server_.url("/raw/");
    c.changelog_page_base = "https://example.test/blob/main/";
    // The version that offers are measured against: 0.7.0 is newer, 0.6.3 older.
    c.current_version = "0.6.4";
    c.installer_folder = dir_ / "update";
    c.install_kind = kind_;
    runtime_ = std::make_shared<UpdaterRuntime>(c);
  }

  // Built per call, so a test that replaces `runtime_` gets the new one from then on.
  UpdaterEnv env() { return {controller_, &host_, runtime_}; }
  Result<UpdateStatus> check(bool notify = false) { return test::run_on(rt_, check_for_update(env(), notify)); }
  Status install() { return test::run_on(rt_, install_update_download(env())); }

  // A signature of `installer` whose trusted comment names `version` and
  // the file "setup", as a release's does.
  std::string release_signature(const std::string& installer, const std::string& version,
                                const test::TestSigner* by = nullptr) {
    // Without `by` the release's own signer signs. The name "setup" must match the last part of
    // the installer address in offer(), or the check refuses the signature.
    return (by ? *by : signer_).sign(as_bytes(installer), true, "timestamp:1767225600\tfile:setup\tversion:" + version);
  }
  // A release manifest offering `version` with the installer at /setup.
  void offer(const std::string& version, const std::string& installer, const std::string& signature) {
    // Both answers are set here, so a test that wants another download answer must set /setup
    // afterwards.
    json m = {{"version", version},
              {"notes", "Faster checks"},
              {"pub_date", "2026-12-30T10:00:00Z"},
              {"platforms", {{std::string(this_platform_key()), {{"url", server_.url("/setup")}, {"signature", signature}}}}}};
    server_.set("/latest.json", {200, m.dump()});
    server_.set("/setup", {200, installer});
  }
  bool logged(std::string_view text) {
    std::lock_guard lock(controller_->runtime_log->mutex);
    for (const auto& r : controller_->runtime_log->state.recent)
      if (r.text.find(text) != std::string::npos) return true;
    return false;
  }
  bool service_up() { return read_status(secret_) == 200; }
  fs::path fifo() const { return dir_ / "installer.fifo"; }

  InstallKind kind_ = InstallKind::nsis;
  // Made from the base's folder, which exists by then because base classes are constructed first.
  test::LoopbackHttps server_{dir_.path()};
  test::TestSigner signer_;
  FakeHost host_;
  std::shared_ptr<UpdaterRuntime> runtime_;
};

// With a portable copy a check reads the manifest alone and leaves no pending release, so these
// tests need neither platforms nor signatures.
class StaticRoute : public UpdaterLoopback {
 protected:
  void SetUp() override {
    // Set before the base's SetUp, which copies it into the configuration.
    kind_ = InstallKind::portable;
    UpdaterLoopback::SetUp();
  }
};

TEST_F(StaticRoute, NewerManifestRaisesTheEventTheTrayEntryAndOneNotification) {
  // An empty `platforms` is enough here, and the date, which is no full timestamp, passes through
  // unchanged.
  server_.set("/latest.json", {200, R"({"version":"v0.7.0","notes":"Faster","pub_date":"2026-12-30","platforms":{}})"});
  auto s = check(true);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->available);
  EXPECT_EQ(s->version, "0.7.0");
  EXPECT_FALSE(s->can_install_in_app);
  EXPECT_FALSE(runtime_->has_pending());
  auto events = host_.payloads("update-status-changed");
  ASSERT_EQ(events.size(), 1u);
  // The whole text is compared, key order included, because this is the form the event's receivers
  // get.
  EXPECT_EQ(events[0].dump(),
            R"({"configured":true,"available":true,"current_version":"0.6.4","version":"0.7.0","notes":"Faster",)"
            R"("date":"2026-12-30","can_install_in_app":false,"install_kind":"portable",)"
            R"("releases_url":"https://example.test/releases/latest","message":null})");
  EXPECT_EQ(host_.tray_refreshes.load(), 1);
  EXPECT_EQ(tray_new_version(*runtime_), "0.7.0");
  // The same version is notified once; check_updates never notifies.
  ASSERT_TRUE(check(true));
  ASSERT_TRUE(check(false));
  // Three checks, one entry: the second asked for a notification, but the version had already been
  // notified. An entry is the id, a blank and the title.
  EXPECT_EQ(host_.notifications, (std::vector<std::string>{"2001 Quorvane v0.7.0 available"}));
  EXPECT_EQ(json::parse(update_state_json(*runtime_, true))["result"]["version"], "0.7.0");
}

TEST_F(StaticRoute, AnswersThatAreNotANewerRelease) {
  struct Case {
    const char* what;
    test::TestAnswer answer;
    bool ok;
    const char* log;  // a runtime log line the check leaves, if any
  };
  // The JSON takes 19 characters and blanks after it are allowed, so the body has exactly the
  // limit's size and still parses; one more blank is too much.
  std::string exact(kManifestLimit, ' ');
  exact.replace(0, 19, R"({"version":"0.6.4"})");
  // A missing manifest (404) counts as up to date, while the 503 is a failure. "Announced over the
  // limit" sends a body that fits: the declared size alone refuses it. The chunked answer declares
  // no size and is read normally.
  const Case cases[] = {
      {"same version", {200, R"({"version":"v0.6.4"})"}, true, nullptr},
      {"unparsable version", {200, R"({"version":"1.2"})"}, false,
       "Parsing the update manifest failed: the manifest's version `1.2` is not a release version"},
      {"no manifest yet", {404, ""}, true, "The update source has no manifest yet; treating this as the latest version"},
      {"exactly the limit", {200, exact}, true, nullptr},
      {"over the limit", {200, exact + " "}, false, "The update manifest response exceeds the allowed size"},
      {"announced over the limit", {.body = exact, .announced = kManifestLimit + 1}, false,
       "The update manifest response exceeds the allowed size"},
      {"no version", {200, R"({"notes":"x"})"}, false, "Parsing the update manifest failed: missing field `version`"},
      {"server error", {503, "busy"}, false, "The update check returned an unexpected status code: 503"},
      {"chunked", {200, R"({"version":"0.6.3"})", true}, true, nullptr},
  };
  for (const auto& c : cases) {
    server_.set("/latest.json", c.answer);
    // The runtime and the host last through the loop, so events are counted against the number
    // before the row. A successful check adds one even with nothing new, a failed one none.
    const auto events_before = host_.payloads("update-status-changed").size();
    auto s = check();
    ASSERT_EQ(s.has_value(), c.ok) << c.what;
    if (s) {
      EXPECT_FALSE(s->available) << c.what;
      EXPECT_EQ(s->message, "You are on the latest version") << c.what;
      EXPECT_EQ(host_.payloads("update-status-changed").size(), events_before + 1) << c.what;
    } else {
      // The user's message is the same for each failure in the table; the cause goes to the log.
      EXPECT_EQ(s.error(), "The update check is temporarily unavailable; try again later") << c.what;
      EXPECT_EQ(host_.payloads("update-status-changed").size(), events_before) << c.what;
    }
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << c.what;
    }
  }
}

TEST_F(StaticRoute, PortableCopiesAreNeverInstalledInPlace) {
  EXPECT_EQ(install().error(),
            "This version does not support in-app update installation; download the new version from GitHub Releases");
  // The refusal comes before the first progress event, the one that opens an installation at 0
  // bytes.
  EXPECT_TRUE(host_.payloads("update-progress").empty());
}

TEST_F(UpdaterLoopback, GoodSignatureStopsTheServiceAndStartsTheInstaller) {
  start_service();
  InstallerWatch watch(fifo());
  // What an ended download left in the temporary file's place: a link
  // that is replaced, never written through.
  fs::create_directories(dir_ / "update");
  test::write_all(dir_ / "victim.txt", "keep me\n");
  fs::create_symlink(dir_ / "victim.txt", dir_ / "update" / ".Quorvane-setup.download");
  const std::string installer = installer_script(fifo());
  offer("0.7.0", installer, release_signature(installer, "0.7.0"));
  auto s = check();
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->available);
  EXPECT_TRUE(s->can_install_in_app);
  // Unlike the static route, this one rewrites the manifest's date in the facility's form.
  EXPECT_EQ(s->date, "2026-12-30 10:00:00.0 +00:00:00");
  // The check leaves the release here for install(), which consumes it: the last line of this test
  // finds it gone.
  EXPECT_TRUE(runtime_->has_pending());

  ASSERT_TRUE(install());
  // The installer is a separate process and may not have written yet when install() returns, so
  // this waits for its line.
  EXPECT_EQ(watch.wait_line(), "started /PASSIVE\n");
  // The verified installer alone, named by the version's numbers, made
  // executable only for its owner.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(dir_ / "update")) kept.push_back(e.path());
  // Comparing the full list also proves that the planted link is gone.
  EXPECT_EQ(kept, std::vector<fs::path>{dir_ / "update" / "Quorvane-0.7.0-setup"});
  EXPECT_EQ(fs::status(kept.at(0)).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(test::read_all(kept.at(0)), installer);
  EXPECT_EQ(test::read_all(dir_ / "victim.txt"), "keep me\n");
  auto progress = host_.payloads("update-progress");
  ASSERT_GE(progress.size(), 4u);
  // The opening report carries no total, as the size is known only from the server's answer.
  EXPECT_EQ(progress.front().dump(), R"({"stage":"downloading","downloaded":0,"total":null})");
  const auto size = installer.size();
  int downloading = 0;
  for (const auto& p : progress)
    if (p["stage"] == "downloading" && p["downloaded"] != 0) {
      ++downloading;
      EXPECT_EQ(p["total"], size);
    }
  EXPECT_GE(downloading, 2) << "a 240 KB download reports more than its end";
  // The last two events must come in this order: the file is verified before anything is
  // installed.
  EXPECT_EQ(progress[progress.size() - 2].dump(), json({{"stage", "verifying"}, {"downloaded", size}, {"total", size}}).dump());
  EXPECT_EQ(progress.back().dump(), json({{"stage", "installing"}, {"downloaded", size}, {"total", size}}).dump());
  // The service is down for the installer and the program asked to end.
  EXPECT_TRUE(controller_->update_in_progress.load());
  EXPECT_TRUE(controller_->shutting_down.load());
  EXPECT_FALSE(controller_->status_channel.get().api_up);
  EXPECT_EQ(host_.end_requests.load(), 1);
  EXPECT_FALSE(runtime_->has_pending());
}

TEST_F(UpdaterLoopback, BadSignatureIsRefusedAndTheServiceKeepsRunning) {
  start_service();
  const std::string installer = installer_script(fifo());
  test::TestSigner stranger;
  std::string tampered = installer;
  // Index 20 lies in the script's echo command. Flipping one bit there keeps the length, so a
  // signature over this text fails on the served file by content alone.
  tampered[20] ^= 1;
  struct Case {
    const char* what;
    std::string signature;
    bool found;  // the check already refuses what it can tell without the file
    const char* refusal;
  };
  const Case cases[] = {
      {"another key", release_signature(installer, "0.7.0", &stranger), false,
       "The update check is temporarily unavailable; try again later"},
      {"other bytes", release_signature(tampered, "0.7.0"), true,
       "Update package signature verification failed; installation was stopped and the current connection is "
       "unchanged"},
  };
  for (const auto& c : cases) {
    offer("0.7.0", installer, c.signature);
    // Another key shows in the signature itself, so check() fails, no release is pending, and
    // install() repeats the lookup and its error. Other bytes show only once the file is
    // downloaded, so there the check passes and the installation refuses.
    EXPECT_EQ(check().has_value(), c.found) << c.what;
    EXPECT_EQ(install().error(), c.refusal) << c.what;
    EXPECT_TRUE(service_up()) << c.what;
    EXPECT_FALSE(controller_->update_in_progress.load()) << c.what;
    EXPECT_FALSE(controller_->shutting_down.load()) << c.what;
    EXPECT_TRUE(holds_nothing(dir_ / "update")) << "nothing unverified is kept: " << c.what;
    EXPECT_EQ(host_.end_requests.load(), 0) << c.what;
  }
  // The consumed release is looked up again by the next attempt.
  EXPECT_FALSE(runtime_->has_pending());
  // With nothing pending, install() must ask the server, and on this route a missing manifest is
  // an error, unlike on the static one.
  server_.set("/latest.json", {404, ""});
  EXPECT_EQ(install().error(), "The update check is temporarily unavailable; try again later");
}

// Every file and folder below the test folder but the update folder and
// the service's own data folder, which its logs change.
std::set<fs::path> files_outside(const fs::path& root, const std::set<fs::path>& skipped) {
  // Paths are collected, not contents, so a caller must check a file's text itself.
  std::set<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (skipped.contains(it->path())) {
      // Keeps the iterator from entering the folder; `continue` leaves the folder itself out as
      // well.
      it.disable_recursion_pending();
      continue;
    }
    out.insert(it->path());
  }
  return out;
}

// The manifest and the download are the server's to choose; only the
// signature is the release signer's. None of these may write outside the
// update folder, leave a file in it, or start anything.
TEST_F(UpdaterLoopback, HostileManifestsAndDownloadsInstallNothing) {
  UpdaterConfig config = runtime_->config;
  // A floor of 1 MiB per second, judged over one second, lets the stalled row end quickly. The
  // copy is changed before the new runtime is made from it.
  config.download_floor = {1024 * 1024, std::chrono::seconds(1)};
  runtime_ = std::make_shared<UpdaterRuntime>(config);
  start_service();
  InstallerWatch watch(fifo());
  const std::string installer = installer_script(fifo());
  test::write_all(dir_ / "victim.txt", "keep me\n");
  const std::set<fs::path> skipped{dir_ / "update", home_};
  // Taken after the FIFO and the victim file exist, since both lie inside the compared tree.
  const auto before = files_outside(dir_.path(), skipped);

  constexpr const char* kUnavailable = "The update check is temporarily unavailable; try again later";
  constexpr const char* kLatest = "You are on the latest version";
  struct Case {
    const char* what;
    std::string version;                     // the manifest's
    // A genuine signature is not enough: its comment must name the offered version and the file in
    // the address.
    std::optional<std::string> signed_text;  // the trusted comment, when not the release's own
    std::optional<test::TestAnswer> setup;   // the installer's answer, when not the installer
    const char* check_error;                 // none: the check succeeds
    const char* install_error;
    const char* log;
  };
  // The length 24 keeps the NUL after the 23 characters before it. "Overlong" is 6 + 59 = 65
  // characters, one over the limit. The announced 600 MiB stand against a cap of 512 MiB. In "body
  // larger than announced" the signature covers all the bytes, but the download ends at the
  // announced size, ten bytes short, so the two do not match.
  const Case cases[] = {
      {"traversal", "9.9.9-/../../ESCAPED", {}, {}, kUnavailable, kUnavailable, "holds characters other than"},
      {"NUL cutting the name", std::string("9.9.9-/../../victim.txt\0", 24), {}, {}, kUnavailable, kUnavailable,
       "holds characters other than"},
      {"slash", "9.9.9-a/b", {}, {}, kUnavailable, kUnavailable, "holds characters other than"},
      {"backslash", "9.9.9-..\\..\\x", {}, {}, kUnavailable, kUnavailable, "holds characters other than"},
      {"overlong", "9.9.9-" + std::string(59, 'a'), {}, {}, kUnavailable, kUnavailable, "longer than 64 characters"},
      {"unparsable", "9.9", {}, {}, kUnavailable, kUnavailable, "the manifest's version `9.9` is not a release version"},
      {"older than running", "0.6.3", {}, {}, nullptr, kLatest, nullptr},
      {"same as running", "v0.6.4", {}, {}, nullptr, kLatest, nullptr},
      {"signed for another version", "9.9.9", "timestamp:1\tfile:setup\tversion:0.1.0", {}, kUnavailable,
       kUnavailable, "the signature is for version 0.1.0, the manifest offers 9.9.9"},
      {"signed without a version", "0.7.0", "timestamp:1\tfile:setup", {}, kUnavailable, kUnavailable,
       "the signature's trusted comment names no version"},
      {"signed for another file", "0.7.0", "timestamp:1\tfile:other-setup\tversion:0.7.0", {}, kUnavailable,
       kUnavailable, "the signature is for the file other-setup, the manifest's address names setup"},
      {"announced size over the cap", "0.7.0", {}, test::TestAnswer{.body = installer, .announced = 600ull << 20},
       nullptr, "The update download or verification failed; the current connection is unchanged",
       "the release file announces 629145600 bytes, over the limit of 536870912"},
      {"body larger than announced", "0.7.0", {},
       test::TestAnswer{.body = installer + "#!/bin/sh\n", .announced = installer.size()}, nullptr,
       "Update package signature verification failed; installation was stopped and the current connection is "
       "unchanged",
       "the signature does not match the file"},
      {"stalled below the floor", "0.7.0", {}, test::TestAnswer{.body = installer, .stall_after = 1'000}, nullptr,
       "The update download failed; check the network and try again. The current connection is unchanged",
       "the download was given up: the transfer stayed below 1048576 bytes per second for 1 s"},
  };
  for (const auto& c : cases) {
    // A genuine signature of the bytes the server sends.
    const std::string sent = c.setup ? c.setup->body : installer;
    // The trusted comment names the version without a leading "v", so bare_version is applied
    // first.
    const std::string signature =
        c.signed_text ? signer_.sign(as_bytes(sent), true, *c.signed_text) : release_signature(sent, std::string(bare_version(c.version)));
    offer(c.version, installer, signature);
    // Must follow offer(), which would put the plain installer back.
    if (c.setup) server_.set("/setup", *c.setup);
    auto checked = check();
    if (c.check_error) {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), c.check_error) << c.what;
    } else {
      ASSERT_TRUE(checked) << c.what << ": " << checked.error();
    }
    // Where the check refused, nothing is pending, so install() looks the release up again and
    // meets the same refusal.
    EXPECT_EQ(install().error(), c.install_error) << c.what;
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << c.what;
    }

    EXPECT_EQ(files_outside(dir_.path(), skipped), before) << c.what;
    EXPECT_EQ(test::read_all(dir_ / "victim.txt"), "keep me\n") << c.what;
    EXPECT_TRUE(holds_nothing(dir_ / "update")) << "a file left behind: " << c.what;
    EXPECT_EQ(host_.end_requests.load(), 0) << c.what;
    EXPECT_FALSE(controller_->update_in_progress.load()) << c.what;
    EXPECT_TRUE(service_up()) << c.what;
    EXPECT_FALSE(runtime_->has_pending()) << c.what;
  }
}

TEST_F(UpdaterLoopback, SecondInstallationWhileOneRunsIsRefused) {
  start_service();
  const std::string installer = installer_script(fifo());
  // The signature is over other bytes, so the first installation ends at verification and neither
  // stops the service nor starts a program.
  offer("0.7.0", installer, release_signature(installer + "other", "0.7.0"));
  // Replaces the answer from offer() by one the server holds back until release().
  server_.set("/setup", {200, installer, false, true});
  // install() blocks until it is done, so the first one needs a thread of its own.
  auto first = std::async(std::launch::async, [this] { return install(); });
  // Waits until the download request has arrived; otherwise the second call could come first and
  // the refusal would fall on the wrong one.
  server_.wait_holding();
  EXPECT_EQ(install().error(), "An update installation is already running");
  // Must precede first.get(), which would otherwise wait for a download that is still held.
  server_.release();
  EXPECT_FALSE(first.get());  // the signature of other bytes
  EXPECT_TRUE(service_up());
  // Once the first ended, another may start.
  EXPECT_NE(install().error(), "An update installation is already running");
}

TEST_F(UpdaterLoopback, InstallerThatLeavesTheProgramRunningIsAFailureAndRestoresTheService) {
  start_service();
  InstallerWatch watch(fifo());
  host_.end_allowed = false;
  const std::string installer = installer_script(fifo());
  offer("0.7.0", installer, release_signature(installer, "0.7.0"));
  ASSERT_TRUE(check());
  EXPECT_EQ(install().error(),
            "The update installation failed; restoring the original connection was attempted. You can also update "
            "manually from GitHub Releases");
  EXPECT_FALSE(controller_->update_in_progress.load());
  EXPECT_FALSE(controller_->shutting_down.load());
  // The restoration is finished when install() returns, so the service is asked at once, without a
  // wait.
  EXPECT_TRUE(service_up()) << "the connection the user wants is back";
  EXPECT_TRUE(logged("Starting the update installer failed: the program could not end for the installer"));
}

TEST_F(UpdaterLoopback, WithoutAKeyTheUpdaterIsUnconfigured) {
  UpdaterConfig c = runtime_->config;
  // An empty key is a configuration error of its own, told apart from a failed check. The offer
  // below is properly signed, so the missing key is what stops both calls, before the first
  // progress event.
  c.feed.public_key.clear();
  runtime_ = std::make_shared<UpdaterRuntime>(c);
  const std::string installer = installer_script(fifo());
  offer("0.7.0", installer, signer_.sign(as_bytes(installer)));
  EXPECT_EQ(check().error(), "The update configuration is invalid; try again later");
  EXPECT_EQ(install().error(), "The update configuration is invalid; try again later");
  EXPECT_TRUE(host_.payloads("update-progress").empty());
}

TEST_F(StaticRoute, ChangelogFetchIsCheckedAndKeptForTheRun) {
  // Reads the text in force now: the built-in one until a fetch is accepted, then the fetched one,
  // despite the function's name.
  auto answer = [&](Language l) { return json::parse(get_bundled_changelog(*runtime_, l)); };
  EXPECT_EQ(answer(Language::en)["source"], "bundled");
  EXPECT_TRUE(answer(Language::en)["synced_at"].is_null());
  // The search text includes the line ends, so it also fixes that the built-in text uses CRLF.
  EXPECT_NE(answer(Language::en)["markdown"].get<std::string>().find("\r\n## [Unreleased]\r\n"), std::string::npos);
  EXPECT_EQ(answer(Language::ja)["remote_url"], "https://example.test/blob/main/CHANGELOG.ja.md");

  std::string exact(kChangelogLimit, 'a');
  // Replaces 14 characters by 14, which keeps the length at the limit, and supplies the version
  // line without which the format is refused.
  exact.replace(0, 14, "## [v0.7.0]\n- ");
  struct Case {
    const char* what;
    test::TestAnswer answer;
    const char* error;  // none: accepted
  };
  // The order matters: "exactly the limit" is the accepted row, and the failure after it shows
  // that the kept text survives. The encoding row has a version line, so its last two bytes, which
  // are not UTF-8, are what refuses it.
  const Case cases[] = {
      {"missing", {404, ""}, "The latest changelog is temporarily unavailable"},
      {"no version line", {200, "# Changelog\n\nNothing yet.\n"}, "The changelog format is invalid"},
      {"bad encoding", {200, "## [v1.0.0]\n\xff\xfe"}, "The changelog encoding is invalid"},
      {"over the limit", {200, exact + "a"}, "The changelog content exceeds the allowed size"},
      {"announced over the limit", {.body = exact, .announced = kChangelogLimit + 1},
       "The changelog content exceeds the allowed size"},
      {"exactly the limit", {200, exact}, nullptr},
      {"after success, a failure", {500, ""}, "The latest changelog is temporarily unavailable"},
  };
  for (const auto& c : cases) {
    server_.set("/raw/CHANGELOG.en.md", c.answer);
    auto fetched = fetch_remote_changelog(*runtime_, Language::en);
    if (c.error) {
      ASSERT_FALSE(fetched) << c.what;
      EXPECT_EQ(fetched.error(), c.error) << c.what;
    } else {
      ASSERT_TRUE(fetched) << c.what << ": " << fetched.error();
      EXPECT_EQ(json::parse(*fetched)["source"], "remote");
    }
  }
  // The accepted text stays through the later failure; other languages
  // keep their built-in text.
  EXPECT_EQ(answer(Language::en)["source"], "remote");
  EXPECT_EQ(answer(Language::en)["markdown"], exact);
  EXPECT_TRUE(answer(Language::en)["synced_at"].is_string());
  EXPECT_EQ(answer(Language::ko)["source"], "bundled");
}

}  // namespace
}  // namespace qv::app::updater
