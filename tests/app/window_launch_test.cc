// Where the window's browser is looked for and how it is started.
#include "app/shell/window_launch.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

// The vectors are compared whole, so the order of the candidates is checked as well as their text.
// A registry entry is taken as a full path, while each folder gets
// Microsoft\Edge\Application\msedge.exe appended. An unset or empty place adds no candidate, so
// the list can be empty.
TEST(WindowLaunch, EdgeIsLookedForInTheRegistryThenBothProgramFolders) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    // The fields are filled in search order: registry entry, x86 folder, then the other program
    // folder.
    EdgePlaces places;
    V expected;
  } cases[] = {
      {"every place",
       {"C:\\Edge\\msedge.exe", "C:\\Program Files (x86)", "C:\\Program Files"},
       {"C:\\Edge\\msedge.exe", "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"}},
      {"a quoted registry entry and a folder with a trailing separator",
       {"\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\"", std::nullopt, "D:\\Apps\\"},
       {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        "D:\\Apps\\Microsoft\\Edge\\Application\\msedge.exe"}},
      {"empty answers", {"", "", std::nullopt}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(edge_candidates(c.places), c.expected) << c.what;
}

// The suffix extends the folder's own name. A trailing slash has to go first, or "-window" would
// become a child inside the data folder.
TEST(WindowLaunch, TheProfileFolderSitsBesideTheDataFolder) {
  EXPECT_EQ(window_profile_dir("/home/u/.velk-bridge"), std::filesystem::path("/home/u/.velk-bridge-window"));
  EXPECT_EQ(window_profile_dir("/home/u/dev home/"), std::filesystem::path("/home/u/dev home-window"));
}

TEST(WindowLaunch, EdgeOpensTheTicketAsAnAppWindowElseTheDefaultBrowserDoes) {
  const std::string url = "http://127.0.0.1:23456/?ticket=abc";
  auto edge = plan_window_launch("C:\\Edge\\msedge.exe", url, "/home/u/.velk-bridge-window", 720, 680);
  EXPECT_FALSE(edge.default_browser);
  EXPECT_EQ(edge.program, "C:\\Edge\\msedge.exe");
  EXPECT_EQ(edge.args, (std::vector<std::string>{"--app=" + url, "--user-data-dir=/home/u/.velk-bridge-window",
                                                  "--no-first-run", "--no-default-browser-check",
                                                  "--window-size=720,680"}));

  // Without a program, the URL travels in its own field, and the profile folder and size go
  // unused.
  auto none = plan_window_launch(std::nullopt, url, "/p", 720, 680);
  EXPECT_TRUE(none.default_browser);
  EXPECT_EQ(none.url, url);
  EXPECT_TRUE(none.args.empty());
}

}  // namespace
}  // namespace qv::app
