// How commands start on Windows, checked on every host with a made-up file
// system: the shells' command lines, the PATH search order, the batch-file
// rule, quoting, and the sandbox SID of a folder.
#include <gtest/gtest.h>

#include <set>

#include "platform/command_line.h"
#include "platform/windows_launch.h"

namespace qv::platform {
namespace {

// Builds a resolver context from a literal set of files, so each test decides which programs exist
// without touching the disk. Lookup is an exact, case-sensitive string match: a listed path has to
// equal, byte for byte, the one the resolver probes. A path or root of nullopt stands for an unset
// variable, which is distinct from an empty one.
WindowsLaunchContext context(std::set<std::string> files, std::optional<std::string> path,
                             std::optional<std::string> root = "C:\\Windows") {
  return WindowsLaunchContext{std::move(root), std::move(path),
                              [files = std::move(files)](const std::string& p) { return files.contains(p); }};
}

TEST(WindowsLaunch, ShellsComeFromTheSystemFolder) {
  auto ctx = context({"C:\\Windows\\System32\\cmd.exe", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
                     "C:\\bin");
  auto cmd = resolve_windows_launch(LaunchShell::cmd, "", {}, "dir \"a b\" & echo x", ctx);
  ASSERT_TRUE(cmd);
  // The inner quotes stay unescaped on purpose: with /s, cmd.exe strips just the first and last
  // quote and runs what lies between them as typed.
  EXPECT_EQ(cmd->command_line, "C:\\Windows\\System32\\cmd.exe /d /s /c \"dir \"a b\" & echo x\"");
  auto ps = resolve_windows_launch(LaunchShell::powershell, "", {}, "Get-Item 'x y'", ctx);
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->command_line,
            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -NoProfile -NonInteractive "
            "-ExecutionPolicy Bypass -Command \"Get-Item 'x y'\"");
  // SystemRoot unset: C:\Windows; missing tools name themselves.
  EXPECT_TRUE(resolve_windows_launch(LaunchShell::cmd, "", {}, "dir", context({"C:\\Windows\\System32\\cmd.exe"}, "", std::nullopt)));
  auto missing = resolve_windows_launch(LaunchShell::cmd, "", {}, "dir", context({}, ""));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "cmd.exe unavailable: system tool not found: System32\\cmd.exe");
  auto posix_shell = resolve_windows_launch(LaunchShell::bash, "", {}, "ls", ctx);
  ASSERT_FALSE(posix_shell);
  EXPECT_EQ(posix_shell.error().text, "unsupported shell mode on Windows");
}

TEST(WindowsLaunch, PathSearchTakesSuffixOrderFirst) {
  auto ctx = context({"C:\\a\\git.cmd", "C:\\b\\git.exe", "C:\\Windows\\System32\\cmd.exe", "C:\\a\\tool.BAT",
                      "D:\\x;y\\only.exe"},
                     "C:\\a;\"D:\\x;y\";C:\\b");
  // C:\a comes first in PATH and holds git.cmd, yet C:\b\git.exe wins, because .exe is tried in
  // every folder before .cmd is tried in one. The empty second argument must come out as "" or the
  // program would not receive it.
  auto git = resolve_windows_launch(LaunchShell::none, "git", {"log", ""}, "", ctx);
  ASSERT_TRUE(git);
  EXPECT_EQ(git->program, "C:\\b\\git.exe");
  EXPECT_EQ(git->command_line, "C:\\b\\git.exe log \"\"");
  // The semicolon inside the quoted PATH entry belongs to the folder name and does not split it.
  auto quoted_entry = resolve_windows_launch(LaunchShell::none, "only", {}, "", ctx);
  ASSERT_TRUE(quoted_entry);
  EXPECT_EQ(quoted_entry->program, "D:\\x;y\\only.exe");
  // A batch file runs through cmd.exe, never with a metacharacter.
  auto batch = resolve_windows_launch(LaunchShell::none, "tool.BAT", {"a b"}, "", ctx);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->command_line, "C:\\Windows\\System32\\cmd.exe /d /s /c \"C:\\a\\tool.BAT \"a b\"\"");
  // Unquoted, the & would end the batch call and make cmd.exe run calc as a second command.
  auto refused = resolve_windows_launch(LaunchShell::none, "tool.BAT", {"x&calc"}, "", ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "batch tool argument contains shell metacharacters; use powershell or cmd mode");
  EXPECT_EQ(refused.error().kind, LaunchError::Kind::invalid_input);
  auto none = resolve_windows_launch(LaunchShell::none, "nope", {}, "", ctx);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "program not found in PATH: nope");
  // git.exe exists, but without a PATH there is no folder to find it in.
  EXPECT_FALSE(resolve_windows_launch(LaunchShell::none, "git", {}, "", context({"C:\\b\\git.exe"}, std::nullopt)));
}

TEST(WindowsLaunch, Quoting) {
  struct Case {
    std::string arg, quoted;
  };
  const Case cases[] = {{"plain", "plain"},     {"", "\"\""},          {"a b\\", "\"a b\\\\\""},
                        {"a\"b", "\"a\\\"b\""}, {"a\\\"b", "\"a\\\\\\\"b\""}, {"c:\\x\\y", "c:\\x\\y"}};
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
  // cmd.exe expands % even between quotes, so quoting cannot protect it, while a space needs no
  // more than quotes.
  EXPECT_TRUE(batch_argument_refused({"ok", "100%"}));
  EXPECT_FALSE(batch_argument_refused({"ok", "a b"}));
  EXPECT_EQ(split_windows_path_list(";C:\\a;;\"C:\\b;c\";"), (std::vector<std::string>{"C:\\a", "C:\\b;c"}));
}

TEST(WindowsLaunch, SandboxSidIsStablePerFolder) {
  const std::string sid = workspace_sid_text("\\\\?\\C:\\Work\\Project");
  EXPECT_TRUE(sid.starts_with("S-1-5-21-3892149017-"));
  // Case and trailing separators must not change the SID, or one folder would get several
  // identities.
  EXPECT_EQ(workspace_sid_text("\\\\?\\c:\\work\\project\\"), sid);
  EXPECT_EQ(workspace_sid_text("\\\\?\\C:\\Work\\Project//"), sid);
  EXPECT_NE(workspace_sid_text("\\\\?\\C:\\Work\\Other"), sid);
}

}  // namespace
}  // namespace qv::platform
