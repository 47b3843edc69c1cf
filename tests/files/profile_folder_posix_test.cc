// The profile folder on Linux: the XDG Desktop folder and paths below a
// home folder that is a link.
#include <gtest/gtest.h>

#include "core/files/profile_prefix.h"
#include "platform/env.h"
#include "support/scoped_env.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;
using platform::KnownFolder;

TEST(ProfileFolderPosix, DesktopFromUserDirs) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().string());
  // With XDG_CONFIG_HOME out of the way the lookup uses ".config" below HOME; a value inherited
  // from the caller's environment would lead elsewhere.
  test::ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(platform::known_folder(KnownFolder::desktop), home / "Desktop");

  fs::create_directories(home / ".config");
  struct Case {
    std::string file;
    fs::path want;
  };
  // The last assignment wins, leading blanks and a CR at the line end are ignored, and \" stands
  // for a quote. "$HOME/" means the home folder itself, while a relative value falls back to
  // "Desktop".
  const std::vector<Case> cases = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home / "Schreibtisch"},
      {"# comment\n  XDG_DESKTOP_DIR=\"$HOME/A b\"\r\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", home / "A b"},
      {"XDG_DESKTOP_DIR=\"$HOME/first\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/with \\\"quote\\\"\"\n", home / "with \"quote\""},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", home.path()},
      {"XDG_DESKTOP_DIR=\"relative\"\n", home / "Desktop"},
  };
  for (const Case& c : cases) {
    // The file is rewritten for each row, so the lookup must read it afresh and not remember an
    // earlier answer.
    test::write_all(home / ".config" / "user-dirs.dirs", c.file);
    EXPECT_EQ(platform::known_folder(KnownFolder::desktop), c.want) << c.file;
  }
}

TEST(ProfileFolderPosix, PathsBelowALinkedHomeUseItsTarget) {
  test::TempDir tmp;
  fs::create_directories(tmp / "real" / "Desktop");
  fs::create_directory_symlink(tmp / "real", tmp / "home");
  {
    test::ScopedEnv h("HOME", (tmp / "home").string());
    EXPECT_EQ(canonicalize_profile_prefix(tmp / "home" / "Desktop"), tmp / "real" / "Desktop");
    EXPECT_EQ(canonicalize_profile_prefix(tmp / "home"), tmp / "real");
    // A path outside HOME comes back unchanged, even though it does not exist.
    EXPECT_EQ(canonicalize_profile_prefix(tmp / "elsewhere"), tmp / "elsewhere");
  }
  // This HOME is a real folder, so there is no link to follow and nothing changes.
  test::ScopedEnv h("HOME", (tmp / "real").string());
  EXPECT_EQ(canonicalize_profile_prefix(tmp / "real" / "Desktop"), tmp / "real" / "Desktop");
}

}  // namespace
}  // namespace qv
