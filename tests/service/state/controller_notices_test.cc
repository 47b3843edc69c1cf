// The controller's operations behind the device-name confirmation and the
// Velk connection notice.
#include <gtest/gtest.h>

#include "core/stores/log_page.h"
#include "service/state/device_name_confirm.h"
#include "service/state/velk_notice.h"
#include "core/base/secrets.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Builds the controller from a desktop state in memory, without the startup load, so data_dir
// holds no desktop-state.json until an operation saves one. Without an update there is no rename
// to confirm.
std::unique_ptr<service::ServiceController> make_controller(const fs::path& data_dir,
                                                   std::optional<DeviceNameUpdate> update) {
  DesktopState desktop = default_desktop_state(Language::en);
  desktop.device_name = "Study PC";
  desktop.device_name_update = std::move(update);
  return std::make_unique<service::ServiceController>(RunProfile{ProfileKind::production, data_dir}, desktop, 18790);
}

TEST(DeviceNameConfirm, OnlyTheCurrentUpdateIsConfirmedAndSavedOnce) {
  test::TempDir tmp;
  const std::string id = generate_random_token();
  auto c = make_controller(tmp.path(), DeviceNameUpdate{id, true});
  const auto seen = c->status_channel.snapshot().second;

  std::string other = id;
  // Changes one character and keeps the length, so only a full comparison can tell the ids apart.
  // Choosing B when the first is A guarantees a difference.
  other[0] = other[0] == 'A' ? 'B' : 'A';
  // An id that does not match gives the value false, not an error; errors are for a save that
  // fails, as in the next test.
  EXPECT_EQ(service::confirm_device_name_update(*c, other), false);
  EXPECT_EQ(service::confirm_device_name_update(*c, id.substr(1)), false);
  EXPECT_FALSE(fs::exists(tmp / "desktop-state.json"));

  EXPECT_EQ(service::confirm_device_name_update(*c, id), true);
  auto stored = read_desktop_state(tmp.path());
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->state.device_name_update);
  // The id stays in the record and only pending is cleared, which is how a repeated confirmation
  // can still be recognised.
  EXPECT_EQ(stored->state.device_name_update->id, id);
  EXPECT_FALSE(stored->state.device_name_update->pending);
  EXPECT_FALSE(c->desktop_state.read()->device_name_update->pending);
  EXPECT_NE(c->status_channel.snapshot().second, seen);

  // Confirmed again: true, nothing written.
  fs::remove(tmp / "desktop-state.json");
  // With the file removed first, a second save would show up as a new file.
  EXPECT_EQ(service::confirm_device_name_update(*c, id), true);
  EXPECT_FALSE(fs::exists(tmp / "desktop-state.json"));

  auto none = make_controller(tmp.path(), std::nullopt);
  EXPECT_EQ(service::confirm_device_name_update(*none, id), false);
}

TEST(DeviceNameConfirm, FailedSaveKeepsTheUpdatePending) {
  test::TempDir tmp;
  // A regular file where a parent folder is needed makes the save fail whatever rights the test
  // runs with.
  test::write_all(tmp / "blocker", "x");
  const std::string id = generate_random_token();
  auto c = make_controller(tmp / "blocker" / "data", DeviceNameUpdate{id, true});
  const auto seen = c->status_channel.snapshot().second;
  auto r = service::confirm_device_name_update(*c, id);
  ASSERT_FALSE(r);
  // Memory and the status version have to stay as they were, or the window would show a
  // confirmation that the disk does not hold.
  EXPECT_TRUE(c->desktop_state.read()->device_name_update->pending);
  EXPECT_EQ(c->status_channel.snapshot().second, seen);
  EXPECT_EQ(service::confirm_device_name_command(*c, id).error(), r.error());
}

TEST(DeviceNameConfirm, WindowCommandRefusesAnOutdatedId) {
  test::TempDir tmp;
  const std::string id = generate_random_token();
  auto c = make_controller(tmp.path(), DeviceNameUpdate{id, true});
  EXPECT_TRUE(service::confirm_device_name_command(*c, id));
  // Where the plain operation answers false, the command gives an error with a text for the user.
  auto refused = service::confirm_device_name_command(*c, generate_random_token());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This rename was superseded; check the current device name.");
}

TEST(VelkNotice, LogsTheConnectionOrTheRenameAndRefreshes) {
  test::TempDir tmp;
  auto c = make_controller(tmp.path(), std::nullopt);
  c->runtime_log = open_log_store(tmp / "server.log", "runtime");
  const auto seen = c->status_channel.snapshot().second;
  // No previous name means a first connection; a previous and a new name together mean a rename.
  service::notify_velk_connected(*c, std::nullopt, "Velk Desk");
  notify_velk_connected(*c, std::string("Velk Desk"), "Velk Laptop");
  const LogPage page = runtime_log_since(*c->runtime_log, std::nullopt);
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_NE(page.entries[0].text.find(R"("message":"Velk connected and synced its name: Velk Desk")"),
            std::string::npos);
  EXPECT_NE(page.entries[1].text.find("The Velk name was updated in sync: Velk Desk → Velk Laptop"),
            std::string::npos);
  EXPECT_NE(page.entries[1].text.find(R"("level":"info")"), std::string::npos);
  // Each of the two notices moves the status version by exactly one.
  EXPECT_EQ(c->status_channel.snapshot().second, seen + 2);
}

}  // namespace
}  // namespace qv
