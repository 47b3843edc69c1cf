/*
 * Checks the table that tells which paths hold files that take effect later, such as shell
 * start-up files, and of which kind they are. Sample folders go into the entry builders, the
 * resulting patterns and a path style go into a RunsLaterTable, and match() then gives a kind or
 * nothing. Paths are plain strings, so neither table needs such files on disk. Further tests cover
 * unknown folders, the part of a pattern before its wildcard, and tables that are copied and
 * moved.
 */
#include "core/files/runs_later.h"

#include <gtest/gtest.h>

namespace qv::files {
namespace {

using R = RunsLater;

RunsLaterInputs linux_inputs() {
  RunsLaterInputs in;
  in.home = "/home/u";
  // Differs from /home/u/.config, so the cases can show that both are covered: .config/git/config
  // and cfg/git/attributes are both git configuration.
  in.config_home = "/home/u/cfg";  // $XDG_CONFIG_HOME elsewhere
  return in;
}

RunsLaterInputs windows_inputs() {
  RunsLaterInputs in;
  in.home = "C:\\Users\\u";
  in.roaming_app_data = "C:\\Users\\u\\AppData\\Roaming";
  in.local_app_data = "C:\\Users\\u\\AppData\\Local";
  // On another drive than home, so a PowerShell profile here is found only if its pattern is built
  // from this value.
  in.documents = "D:\\Docs";
  in.program_data = "C:\\ProgramData";
  return in;
}

struct Case {
  const char* path;
  std::optional<R> expected;
};

void expect_table(const RunsLaterTable& table, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = table.match(std::string_view(c.path));
    EXPECT_EQ(got.has_value(), c.expected.has_value());
    // A missing or unwanted match is already reported above; this guard keeps an empty optional
    // from being read. Kinds are compared by their text, so two kinds with the same text would
    // count as equal.
    if (got && c.expected) {
      EXPECT_EQ(runs_later_text(*got), runs_later_text(*c.expected));
    }
  }
}

TEST(RunsLaterTable, LinuxTable) {
  // An entry covers its own path and what lies below it: /home/u/bin and /home/u/bin/ls both
  // match. Whole names are compared, so /home/u/binaries/x stays out, and a folder that merely
  // holds entries, such as .config, has no match itself. The star in python* takes in python3,
  // python3.11 and python3.13.
  const RunsLaterTable t(linux_runs_later_entries(linux_inputs()), PathStyle::posix);
  expect_table(t, {
      // Shell start-up files, whatever the case of their names.
      {"/home/u/.bashrc", R::shell_startup},
      {"/home/u/.bash_aliases", R::shell_startup},
      {"/home/u/.BASH_LOGOUT", R::shell_startup},
      {"/home/u/.zlogout", R::shell_startup},
      {"/home/u/.bashrc.d/evil.sh", R::shell_startup},
      {"/home/u/.config/fish/config.fish", R::shell_startup},
      {"/home/u/cfg/fish/conf.d/x.fish", R::shell_startup},
      // The session, its services and launchers, under ~/.config and
      // $XDG_CONFIG_HOME both.
      {"/home/u/.config/autostart", R::desktop_autostart},
      {"/home/u/cfg/autostart/evil.desktop", R::desktop_autostart},
      {"/home/u/.config/systemd/user/evil.service", R::user_services},
      {"/home/u/.local/share/systemd/user/evil.service", R::user_services},
      {"/home/u/.local/share/dbus-1/services/org.x.service", R::user_services},
      {"/home/u/.local/share/applications/evil.desktop", R::launchers},
      {"/home/u/.config/mimeapps.list", R::launchers},
      {"/home/u/.xsession", R::desktop_session},
      {"/home/u/.xinitrc", R::desktop_session},
      {"/home/u/.Xresources", R::desktop_session},
      {"/home/u/.config/i3/config", R::desktop_session},
      // Programs and interpreters.
      {"/home/u/.local/bin/git", R::programs_on_path},
      {"/home/u/bin", R::programs_on_path},
      {"/home/u/bin/ls", R::programs_on_path},
      {"/home/u/.local/lib/python3.11/site-packages/evil.pth", R::python_startup},
      {"/home/u/.local/lib/python3.13/site-packages/usercustomize.py", R::python_startup},
      {"/home/u/.local/lib/python3", R::python_startup},
      {"/home/u/.local/lib/pypy3.9/site-packages/x.pth", R::python_startup},
      {"/home/u/.gitconfig", R::git_configuration},
      {"/home/u/.config/git/config", R::git_configuration},
      {"/home/u/cfg/git/attributes", R::git_configuration},
      {"/home/u/.vimrc", R::editor_configuration},
      {"/home/u/.vim/plugin/x.vim", R::editor_configuration},
      {"/home/u/.config/nvim/init.lua", R::editor_configuration},
      {"/home/u/.emacs.d/init.el", R::editor_configuration},
      {"/home/u/.config/direnv/direnv.toml", R::direnv},
      {"/home/u/.local/share/direnv/allow/x", R::direnv},
      {"/home/u/.tmux.conf", R::terminal_configuration},
      {"/home/u/.npmrc", R::interpreter_startup},
      {"/home/u/.ssh/config", R::tool_configuration},
      {"/home/u/.ssh/authorized_keys", R::tool_configuration},
      // Not below an entry: the folders that hold entries, look-alike
      // names, the same names elsewhere, project files.
      {"/home/u", std::nullopt},
      {"/home/u/.config", std::nullopt},
      {"/home/u/.local", std::nullopt},
      {"/home/u/.local/lib", std::nullopt},
      {"/home/u/.local/share", std::nullopt},
      {"/home/u/.bashrc-notes.txt", std::nullopt},
      {"/home/u/binaries/x", std::nullopt},
      {"/home/u/.local/lib/other/x.pth", std::nullopt},
      {"/home/u/work/.bashrc", std::nullopt},
      {"/home/u/work/.envrc", std::nullopt},
      {"/home/v/.bashrc", std::nullopt},
      {"/home/u/Documents/report.txt", std::nullopt},
  });
  // The write-protected list's start-up entries are all in the table.
  for (const char* floor : {"/home/u/.config/autostart", "/home/u/.config/systemd", "/home/u/.config/environment.d",
                            "/home/u/.config/fish", "/home/u/.config/git", "/home/u/.bash_login", "/home/u/.zlogin",
                            "/home/u/.xprofile", "/home/u/.xsessionrc", "/home/u/.local/bin"})
    EXPECT_TRUE(t.match(std::string_view(floor))) << floor;
}

TEST(RunsLaterTable, WindowsTable) {
  const RunsLaterTable t(windows_runs_later_entries(windows_inputs()), PathStyle::windows);
  expect_table(t, {
      {"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\x.lnk", R::startup_folder},
      {"c:/users/U/appdata/roaming/microsoft/windows/start menu/programs/startup", R::startup_folder},
      {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\x.bat", R::startup_folder},
      {"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\App.lnk", R::launchers},
      {"D:\\Docs\\PowerShell\\Microsoft.PowerShell_profile.ps1", R::powershell_profile},
      {"d:\\docs\\windowspowershell\\profile.ps1", R::powershell_profile},
      {"C:\\Users\\u\\.gitconfig", R::git_configuration},
      {"C:\\Users\\u\\.config\\git\\config", R::git_configuration},
      {"\\\\?\\C:\\Users\\u\\.gitconfig", R::git_configuration},
      {"C:\\ProgramData\\Git\\config", R::git_configuration},
      {"C:\\Users\\u\\.bashrc", R::shell_startup},
      {"C:\\Users\\u\\AppData\\Roaming\\Python\\Python312\\site-packages\\x.pth", R::python_startup},
      {"C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\git.exe", R::programs_on_path},
      {"C:\\Users\\u\\AppData\\Local\\Packages\\Microsoft.WindowsTerminal_8wekyb3d8bbwe\\LocalState\\settings.json",
       R::terminal_configuration},
      {"C:\\Users\\u\\_vimrc", R::editor_configuration},
      {"C:\\Users\\u\\.ssh\\config", R::tool_configuration},
      {"C:\\Users\\u", std::nullopt},
      {"C:\\Users\\u\\Documents", std::nullopt},
      {"D:\\Docs", std::nullopt},
      {"D:\\Docs\\PowerShellNotes.txt", std::nullopt},
      {"C:\\Users\\u\\AppData\\Local\\Packages\\Other_8wekyb3d8bbwe\\LocalState\\x", std::nullopt},
      {"E:\\Users\\u\\.gitconfig", std::nullopt},
      {"C:\\Users\\u\\project\\.gitconfig", std::nullopt},
  });
}

TEST(RunsLaterTable, UnknownFoldersLeaveTheirEntriesOut) {
  // With no folder known there is nothing to attach a pattern to, so both lists must be empty.
  EXPECT_TRUE(linux_runs_later_entries({}).empty());
  EXPECT_TRUE(windows_runs_later_entries({}).empty());
  // One known folder is enough for its own entries: the profile below D:\Docs is found, .gitconfig
  // isn't, because home is unset.
  RunsLaterInputs docs_only;
  docs_only.documents = "D:\\Docs";
  const RunsLaterTable t(windows_runs_later_entries(docs_only), PathStyle::windows);
  EXPECT_TRUE(t.match(std::string_view("D:\\Docs\\PowerShell\\profile.ps1")));
  EXPECT_FALSE(t.match(std::string_view("C:\\Users\\u\\.gitconfig")));
}

TEST(RunsLaterTable, FixedPartOfAPattern) {
  // The fixed part ends before the first name with a star, and that whole name goes: python*
  // leaves /home/u/.local/lib. What follows it goes too, as LocalState does in the Windows case.
  EXPECT_EQ(runs_later_fixed_part("/home/u/.local/lib/python*", PathStyle::posix), "/home/u/.local/lib");
  EXPECT_EQ(runs_later_fixed_part("/home/u/.bashrc", PathStyle::posix), "/home/u/.bashrc");
  EXPECT_EQ(runs_later_fixed_part("C:\\L\\Packages\\Microsoft.WindowsTerminal_*\\LocalState", PathStyle::windows),
            "C:\\L\\Packages");
  // Every pattern of both tables lies below a fixed folder of the user's.
  for (auto style : {PathStyle::posix, PathStyle::windows}) {
    const auto in = style == PathStyle::posix ? linux_inputs() : windows_inputs();
    for (const RunsLaterEntry& e : runs_later_entries(in, style))
      EXPECT_GT(runs_later_fixed_part(e.path, style).size(), in.home->size()) << e.path;
  }
}

TEST(RunsLaterTable, CopiesMatchLikeTheOriginal) {
  // Outlives the table it is assigned from, which is destroyed at the end of the inner block. A
  // copy that still pointed into the original's patterns would read freed memory in match().
  RunsLaterTable copy;
  {
    const RunsLaterTable t(linux_runs_later_entries(linux_inputs()), PathStyle::posix);
    copy = t;
  }
  RunsLaterTable moved = std::move(copy);
  // This path needs a pattern with a star, so a table that kept just its plain entries would fail
  // here.
  EXPECT_TRUE(moved.match(std::string_view("/home/u/.local/lib/python3.11/site-packages/x.pth")));
  EXPECT_FALSE(moved.match(std::string_view("/home/u/notes")));
}

}  // namespace
}  // namespace qv::files
