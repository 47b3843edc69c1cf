/*
 * Checks the desktop entry that starts the program at login: its exact text, the quoting of its
 * Exec line, and turning it on and off in a temporary configuration folder.
 */
#include "app/shell/autostart.h"

#include "app/shell/gtk/desktop_entry.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace qv::app {
namespace {

TEST(Autostart, EntryLaunchesTheProgramWithOnlyTheAutostartFlag) {
  EXPECT_EQ(autostart_entry_text("/opt/Quorvane/velk-connector"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quorvane\n"
            "Comment=Connects Velk to this computer under your control\n"
            "Exec=\"/opt/Quorvane/velk-connector\" --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

TEST(Autostart, ExecQuotingKeepsOddPathsOneArgument) {
  EXPECT_EQ(desktop_exec_quote("/a b/c"), "\"/a b/c\"");
  // Two layers of escaping: the quote becomes \" for the Exec line, and the backslash is then
  // doubled for the entry file, which gives \\" in the text.
  EXPECT_EQ(desktop_exec_quote("/x\"y"), "\"/x\\\\\"y\"");
  EXPECT_EQ(desktop_exec_quote("/$HOME/`id`"), "\"/\\\\$HOME/\\\\`id\\\\`\"");
  // A single % would start a field code in an Exec line, so it is doubled.
  EXPECT_EQ(desktop_exec_quote("/100%"), "\"/100%%\"");
  EXPECT_EQ(desktop_exec_quote("/a\\b"), "\"/a\\\\\\b\"");
}

TEST(Autostart, EnableDisableAndDesktopSwitches) {
  test::TempDir dir;
  // Set before the Autostart is made, so that its location falls in the temporary folder and not
  // in the user's own autostart folder.
  test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  auto a = Autostart::for_identifier("app.quorvane.connector", "/usr/bin/velk-connector");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->location(), (dir / "autostart" / "app.quorvane.connector.desktop").string());
  const std::filesystem::path entry(a->location());
  EXPECT_EQ(a->is_enabled(), false);
  ASSERT_TRUE(a->enable());
  EXPECT_EQ(a->is_enabled(), true);
  EXPECT_EQ(test::read_all(entry), autostart_entry_text("/usr/bin/velk-connector"));
  // Hidden=true marks an entry as deleted for the desktop, so the file is there but does not count
  // as enabled.
  test::write_all(entry, autostart_entry_text("/usr/bin/velk-connector") + "Hidden=true\n");
  EXPECT_EQ(a->is_enabled(), false);
  ASSERT_TRUE(a->disable());
  EXPECT_EQ(a->is_enabled(), false);
  EXPECT_TRUE(a->disable());  // already gone
}

}  // namespace
}  // namespace qv::app
