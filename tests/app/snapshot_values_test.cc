// The snapshot's derived values as the window receives them, each computed
// from the state it is made of over a loaded development home: whether
// commands can run, whether the legacy surface may be switched on, the
// legacy token file's version, the NTFS search answer, the index and log
// sizes and the log stores' write failures.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/snapshot/desktop_snapshot.h"
#include "core/api/api_state.h"
#include "core/exec/exec_runtime.h"
#include "core/files/components.h"
#include "core/stores/log_store.h"
#include "service/operations/operations_fixture.h"

using namespace qv::stores;

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;

// Helpers over the controller_ and home_ that OperationsHome provides. Each snapshot() call asks
// for the record again, so it shows the changes made just before it.
class SnapshotValues : public test::OperationsHome {
 protected:
  // Going through text gives the values as a JSON reader sees them, in a type whose objects
  // compare equal whatever the order of their keys.
  J snapshot() { return J::parse(service_status_snapshot(*controller_).dump()); }
  // Needs a policy in place. The table below removes it partway through, so this can only be used
  // in cases before that one.
  void set_write(AccessMode mode) { controller_->access->state.write()->policy->write = mode; }
  std::uint64_t size_or_zero(const fs::path& p) {
    // With an error code a missing file does not throw. The size returned on failure is a huge
    // number, so it must be replaced by 0 before it is added to a total.
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
  }
  std::uint64_t log_files_bytes() {
    std::uint64_t total = 0;
    for (const auto& store : {controller_->api_state->audit_log, controller_->runtime_log}) {
      total += size_or_zero(store->path);
      // Rotations count from 1 up to and including keep_rotations; those not written yet add 0.
      for (std::uint32_t n = 1; n <= store->keep_rotations; ++n) total += size_or_zero(rotated_log_path(store->path, n));
    }
    return total;
  }
};

// All cases share one home and run in table order, each starting from the state the last one left.
// An empty `arrange` therefore checks that state as it stands, and moving or removing a case can
// change the result of those after it.
TEST_F(SnapshotValues, DerivedValuesFollowTheStateTheyAreMadeOf) {
  const fs::path token = controller_->api_state->token_path;
  auto nanoseconds = [](fs::file_time_type t) {
    // The file clock may have another epoch than the system clock, so the time is converted first;
    // the count is then nanoseconds since the Unix epoch.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(t).time_since_epoch()).count();
  };
  // Both steps are functions so that nothing happens while the table is built. `expected` runs
  // after `arrange` and can read files that did not exist before it.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* key;  // a JSON pointer into the snapshot
    std::function<J()> expected;
  };
  const Case cases[] = {
      {"no folder allows writes", [&] { controller_->exec->set_enabled(true); }, "/exec_available",
       [] { return J(false); }},
      {"the read root also allows writes", [&] { set_write(AccessMode::folders); }, "/exec_available",
       [] { return J(true); }},
      {"command execution switched off", [&] { controller_->exec->set_enabled(false); }, "/exec_available",
       [] { return J(false); }},

      {"the shared folder in place", [] {}, "/missing_roots", [] { return J::array(); }},
      {"the shared folder renamed away",
       [&] { fs::rename(controller_->access->state.read()->policy->roots.at("development"), home_ / "files-moved"); },
       "/missing_roots", [] { return J{"development"}; }},
      {"the shared folder back",
       [&] { fs::rename(home_ / "files-moved", controller_->access->state.read()->policy->roots.at("development")); },
       "/missing_roots", [] { return J::array(); }},

      {"shared folders read by folder", [] {}, "/legacy_api_can_enable", [] { return J(true); }},
      {"a setup message", [&] { *controller_->setup_message.write() = "Finish the setup first"; },
       "/legacy_api_can_enable", [] { return J(false); }},
      {"config.json loaded, the setup message still there", [&] { controller_->config_loaded = true; },
       "/legacy_api_can_enable", [] { return J(false); }},
      {"config.json loaded", [&] { controller_->setup_message.write()->reset(); }, "/legacy_api_can_enable",
       [] { return J(true); }},
      {"no policy, no config.json",
       [&] {
         // The case before was allowed with config_loaded true and no setup message, so both the
         // flag and the policy are taken away here. The policy stays gone for the rest of the
         // table.
         controller_->config_loaded = false;
         controller_->access->state.write()->policy.reset();
       },
       "/legacy_api_can_enable", [] { return J(false); }},

      {"the legacy surface off", [&] { controller_->api_state->legacy_api_enabled.store(false); },
       "/file_token_version", [] { return J(nullptr); }},
      {"the legacy surface on",
       [&] {
         test::write_all(token, "abc");
         controller_->legacy_ready = true;
         controller_->api_state->legacy_api_enabled.store(true);
       },
       "/file_token_version",
       [&] {
         // The middle part depends on the file system, so only the two ends are checked and the
         // text itself is returned. The loop then compares it with a second snapshot, which also
         // shows that the version holds still while the file is untouched.
         const std::string text = J(snapshot()["file_token_version"]).get<std::string>();
         const std::string written = std::to_string(nanoseconds(fs::last_write_time(token)));
         // Last write, creation (where the file system keeps it) and size.
         EXPECT_TRUE(text.starts_with(written + ":")) << text;
         // The token file holds "abc", three bytes.
         EXPECT_TRUE(text.ends_with(":3")) << text;
         return J(text);
       }},

      {"no index files", [] {}, "/index_status/bytes", [] { return J(0); }},
      {"a file-name index and a folder index",
       [&] {
         test::write_all(home_ / "file-name-index.json", std::string(10, 'x'));
         fs::create_directories(home_ / "search-indexes");
         test::write_all(home_ / "search-indexes" / "0123456789abcdef.json", std::string(5, 'y'));
         // Not counted: the expected 15 is the 10 bytes of the file-name index and the 5 of the
         // folder index, without these 7.
         test::write_all(home_ / "search-indexes" / "not-an-index.txt", std::string(7, 'z'));
       },
       "/index_status/bytes", [] { return J(15); }},
      {"the index folder is a file",
       [&] {
         // The folder has to go before a file can take its name. The file-name index still holds
         // its 10 bytes, yet the answer is null: a folder that cannot be listed makes the total
         // unknown, not smaller.
         fs::remove_all(home_ / "search-indexes");
         test::write_all(home_ / "search-indexes", "");
       },
       "/index_status/bytes", [] { return J(nullptr); }},

      // Without the engine beside the program there is no NTFS answer; with
      // it, a development data folder never uses the system service, and the
      // pending refresh a production snapshot set is given up.
      {"no Everything engine", [] {}, "/ntfs_search_service", [] { return J(nullptr); }},
      // The back end says why it is the built-in index, and where the
      // engine was looked for.
      {"no Everything engine: the reason",
       [&] {
         // The lookup result is set by hand. The table never creates this folder; the record still
         // names it, as the place that was searched.
         controller_->access->everything_engine = {access::EverythingLookup::missing, home_ / "program" / "everything",
                                                   "es.exe"};
       },
       "/search_backend",
       [&] {
         return J{{"backend", "built_in"},
                  {"reason", "missing"},
                  {"engine_folder", qv::files::path_to_display(home_ / "program" / "everything")},
                  {"engine_file", "es.exe"},
                  {"machine_everything", false}};
       }},
      {"the engine switched off",
       [&] {
         controller_->access->everything_engine = {access::EverythingLookup::switched_off, std::nullopt, ""};
       },
       "/search_backend",
       [&] {
         // With no folder to name, the keys stay in the record and hold null.
         return J{{"backend", "built_in"},
                  {"reason", "switched_off"},
                  {"engine_folder", nullptr},
                  {"engine_file", nullptr},
                  {"machine_everything", false}};
       }},
      {"the engine beside the program, a development data folder",
       [&] {
         controller_->access->everything_dir = home_ / "everything";
         controller_->everything_refresh_pending.store(true);
       },
       "/ntfs_search_service",
       [&] {
         (void)snapshot();
         // `expected` runs before the loop takes its own snapshot, so it takes one first; that
         // call is what clears the flag set in `arrange`.
         EXPECT_FALSE(controller_->everything_refresh_pending.load());
         return J(false);
       }},
      {"the engine's private instances only, a development data folder", [] {}, "/search_backend",
       [&] {
         // The lookup result still says switched_off from an earlier case, but the engine folder
         // set since then decides: the reason is "found".
         return J{{"backend", "everything"},
                  {"reason", "found"},
                  {"engine_folder", qv::files::path_to_display(home_ / "everything")},
                  {"engine_file", nullptr},
                  {"machine_everything", false}};
       }},
      {"the engine, the production profile: the user's own Everything too",
       [&] { controller_->access->is_production = true; }, "/search_backend/machine_everything",
       [&] { return J(true); }},

      {"both logs and a rotation",
       [&] { test::write_all(rotated_log_path(controller_->runtime_log->path, 1), std::string(100, 'r')); },
       "/log_bytes", [&] { return J(log_files_bytes()); }},
      {"no failed log write", [] {}, "/log_errors", [] { return J::array(); }},
      {"a failed runtime log write",
       [&] {
         // The lock covers just the change to the store's state and is released when the lambda
         // returns, before the snapshot is taken.
         MutexLock lock(controller_->runtime_log->mutex);
         controller_->runtime_log->state.last_error = "The disk is full";
       },
       "/log_errors", [] { return J::array({"The disk is full"}); }},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Must come after `arrange` and before the snapshot below, since some cases read the files or
    // the record here.
    const J expected = c.expected();
    // at() throws when the pointer leads nowhere, so a key missing from the record fails the test
    // and cannot pass for an expected null.
    EXPECT_EQ(snapshot().at(J::json_pointer(c.key)), expected) << c.what;
  }
}

}  // namespace
}  // namespace qv::app
