/*
 * Checks how git metadata is recognised from text alone: by the names in a path, and by the target
 * written in a gitdir pointer. Both tests are tables whose rows carry the path style, so Windows
 * rules are tested on any platform, and no row needs a file on disk.
 */
#include "core/files/git_metadata_guard.h"

#include <gtest/gtest.h>

namespace qv::files {
namespace {

using G = GitMetadata;

TEST(GitMetadataGuard, ByNameAtAnyDepthAndInAnyCase) {
  struct Case {
    const char* path;
    PathStyle style;
    std::optional<G> expected;
  };
  // Only a whole component equal to .git in any case counts, so .gitignore, .github, git and x.git
  // do not. As the last component it is the entry itself; with anything after it the path is
  // inside.
  const Case cases[] = {
      {"/r/repo/.git/config", PathStyle::posix, G::inside_git_folder},
      {"/r/repo/a/b/c/d/e/f/.git/hooks/pre-commit", PathStyle::posix, G::inside_git_folder},
      {"/r/repo/.GIT/config", PathStyle::posix, G::inside_git_folder},
      {"/r/repo/.git", PathStyle::posix, G::git_entry},
      {"/r/repo/sub/.Git", PathStyle::posix, G::git_entry},
      {"C:\\r\\repo\\.GIT\\hooks\\post-checkout", PathStyle::windows, G::inside_git_folder},
      {"C:/r/repo/.git", PathStyle::windows, G::git_entry},
      {"\\\\?\\C:\\r\\.git\\config", PathStyle::windows, G::inside_git_folder},
      {"/r/repo/.gitignore", PathStyle::posix, std::nullopt},
      {"/r/repo/.github/workflows/ci.yml", PathStyle::posix, std::nullopt},
      {"/r/repo/src/git/config", PathStyle::posix, std::nullopt},
      {"C:\\r\\repo\\x.git\\config", PathStyle::windows, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(git_metadata_by_name(c.path, c.style), c.expected) << c.path;
}

TEST(GitMetadataGuard, PointerTargets) {
  struct Case {
    const char* text;
    const char* dir;
    PathStyle style;
    std::optional<std::string> expected;
  };
  // Relative targets resolve against the pointer's folder by text: ../gd from /r/wt gives /r/gd,
  // and surplus .. steps stop at the root, giving /x. The space after the colon is optional and
  // trailing blanks and line ends are dropped, but a leading space or an empty target gives no
  // result.
  const Case cases[] = {
      {"gitdir: /r/main/.git/worktrees/wt\n", "/r/wt", PathStyle::posix, "/r/main/.git/worktrees/wt"},
      {"gitdir: ../gd\n", "/r/wt", PathStyle::posix, "/r/gd"},
      {"gitdir:../../.git/modules/m\r\n", "/r/super/m", PathStyle::posix, "/r/.git/modules/m"},
      {"gitdir: ./hidden/./gd  \n", "/r/wt", PathStyle::posix, "/r/wt/hidden/gd"},
      {"gitdir: ../../../../x", "/r/wt", PathStyle::posix, "/x"},
      {"gitdir: C:/work/gd\n", "C:\\r\\wt", PathStyle::windows, "C:\\work\\gd"},
      {"gitdir: ..\\gd", "C:\\r\\wt", PathStyle::windows, "C:\\r\\gd"},
      {"gitdir:\n", "/r/wt", PathStyle::posix, std::nullopt},
      {"ref: refs/heads/main\n", "/r/wt", PathStyle::posix, std::nullopt},
      {" gitdir: /x", "/r/wt", PathStyle::posix, std::nullopt},
      {"", "/r/wt", PathStyle::posix, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gitdir_pointer_target(c.text, c.dir, c.style), c.expected) << c.text;
}

}  // namespace
}  // namespace qv::files
