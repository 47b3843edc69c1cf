// Hostile paths against the guard and the handle layer on a real tree:
// every bad input gets a clear refusal text, and nothing is ever opened
// outside the root, also when the tree changes between check and open.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/files/handle.h"
#include "core/files/components.h"
#include "core/files/guard.h"
#include "core/files/read_opening.h"
#include "support/guard_root.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

class HostilePathTest : public test::GuardRootTest {
 protected:
  void SetUp() override {
    outside_ = tmp_ / "outside";
    fs::create_directories(root_ / "docs" / "sub");
    fs::create_directories(outside_ / "docs");
    test::write_all(root_ / "docs" / "readme.txt", "inside");
    test::write_all(outside_ / "secret.txt", "secret");
    test::write_all(outside_ / "docs" / "readme.txt", "secret");
    fs::create_symlink(outside_ / "secret.txt", root_ / "link-file-out");
    fs::create_directory_symlink(outside_, root_ / "link-dir-out");
    fs::create_directory_symlink("../../outside", root_ / "docs" / "rel-out");
    fs::create_symlink(root_ / "docs" / "readme.txt", root_ / "link-in");
    fs::create_directory_symlink(root_ / "docs", root_ / "link-dir-in");
    fs::create_directory_symlink("/proc/self/root", root_ / "magic");
    fs::create_symlink(outside_ / "missing", root_ / "dangling");
    ASSERT_EQ(::mkfifo(path_text(root_ / "fifo").c_str(), 0600), 0);
  }

  // Opens the target every way the file endpoints do; each handle that
  // opens must lie at or below the root.
  void expect_opens_stay_inside(const ResolvedTarget& t, std::string_view label) {
    auto inside = [&](const FileHandle& h) {
      auto p = platform::handle_final_path(h);
      ASSERT_TRUE(p);
      EXPECT_TRUE(path_starts_with_exact(*p, root_)) << label << " opened " << *p;
    };
    if (auto h = open_file_for_read(t)) inside(*h);
    if (auto h = open_folder_for_list(t)) inside(*h);
    if (auto chain = open_below_root(t, t.relative_path))
      for (const FileHandle& h : *chain) inside(h);
  }

  std::vector<std::string> outside_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(outside_)) names.push_back(path_text(e.path()));
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path outside_;
};

TEST_F(HostilePathTest, EveryBadInputIsRefusedWithItsText) {
  const std::optional<PathRefusal> ok;  // accepted
  struct Case {
    std::string relative;
    std::optional<PathRefusal> expected;
  } cases[] = {
      {"../outside/secret.txt", PathRefusal::path_escapes_root},
      {"docs/../../outside/secret.txt", PathRefusal::path_escapes_root},
      {"docs/./../docs/readme.txt", PathRefusal::invalid_path},
      {"/etc/passwd", PathRefusal::path_must_be_relative},
      {"//server/share", PathRefusal::path_must_be_relative},
      {std::string("docs\0/../../x", 12), PathRefusal::invalid_path},
      {std::string(40000, 'a'), PathRefusal::invalid_path},
      {std::string(5000, 'a'), PathRefusal::invalid_path},  // no file system takes such a name
      {[] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "abcdefghij/";
         return s;
       }(),
       ok},
      // Names only Windows refuses are plain names here, and stay inside;
      // so are names holding a backslash, which separates on Windows only.
      {R"(..\outside\secret.txt)", ok},
      {R"(\etc\passwd)", ok},
      {R"(\\server\share\x)", ok},
      {R"(C:\Windows\win.ini)", ok},
      {"C:outside", ok},
      {"docs/CON", ok},
      {"aux.txt", ok},
      {"docs/readme.txt:stream", ok},
      {"docs/trailing.", ok},
      {"docs/trailing ", ok},
      {"link-file-out", PathRefusal::path_escapes_root},
      {"link-dir-out", PathRefusal::path_escapes_root},
      {"link-dir-out/secret.txt", PathRefusal::path_escapes_root},
      {"docs/rel-out/secret.txt", PathRefusal::path_escapes_root},
      {"magic/etc/passwd", PathRefusal::path_escapes_root},
      {"link-in", PathRefusal::reparse_points_not_authorized},
      {"link-dir-in/readme.txt", PathRefusal::reparse_points_not_authorized},
      {"link-dir-in/new.txt", PathRefusal::reparse_points_not_authorized},
      {"dangling", PathRefusal::reparse_points_not_authorized},
      {"dangling/new.txt", PathRefusal::reparse_points_not_authorized},
      {"fifo", ok},
      {"docs/readme.txt", ok},
      {"docs/new/deeper.txt", ok},
      {"", ok},
  };
  const auto before = outside_names();
  for (const Case& c : cases) {
    const std::string label = c.relative.substr(0, 40);
    auto t = check(c.relative);
    EXPECT_EQ(t ? ok : std::optional(t.error()), c.expected) << label;
    if (t) expect_opens_stay_inside(*t, label);
    // The road without the link walk (legacy surface) must hold as well.
    if (auto r = resolve_under_root(roots_, "r", c.relative)) expect_opens_stay_inside(*r, label);
  }
  EXPECT_EQ(outside_names(), before) << "nothing may be created outside the root";
}

TEST_F(HostilePathTest, FifoBelowTheRootIsRefusedLikeANonFile) {
  auto t = check("fifo");
  ASSERT_TRUE(t);
  EXPECT_EQ(open_file_for_read(*t).error().kind, HandleErrorKind::is_a_directory);
  EXPECT_EQ(open_folder_for_list(*t).error().kind, HandleErrorKind::not_a_directory);
  auto parent = open_below_root(*t, "");
  ASSERT_TRUE(parent);
  EXPECT_EQ(open_write_target(parent->back(), "fifo").error().kind, HandleErrorKind::is_a_directory);
}

TEST_F(HostilePathTest, FolderSwappedForALinkBetweenCheckAndOpen) {
  auto file = check("docs/readme.txt");
  auto folder = check("docs");
  ASSERT_TRUE(file && folder);
  fs::rename(root_ / "docs", root_ / "docs-old");
  fs::create_directory_symlink(outside_ / "docs", root_ / "docs");

  EXPECT_EQ(open_file_for_read(*file).error().kind, HandleErrorKind::escapes_root);
  EXPECT_EQ(open_folder_for_list(*folder).error().kind, HandleErrorKind::escapes_root);
  EXPECT_EQ(open_below_root(*folder, fs::path("docs") / "planted").error().kind,
            HandleErrorKind::escapes_root);
  EXPECT_FALSE(fs::exists(outside_ / "docs" / "planted"));
}

// Under a ReadOpening the check of a regular file can be its open: a folder
// swapped for a link after it then changes nothing the read gets, which is
// the file inside the root that the check found, and a second open of the
// target (nothing kept any more) is refused as without the scope.
TEST_F(HostilePathTest, FolderSwappedAfterTheCheckThatOpenedTheRead) {
  ReadOpening opening;
  auto file = check("docs/readme.txt");
  ASSERT_TRUE(file);
  fs::rename(root_ / "docs", root_ / "docs-old");
  fs::create_directory_symlink(outside_ / "docs", root_ / "docs");
  auto h = open_file_for_read(*file);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(*platform::handle_final_path(*h), root_ / "docs-old" / "readme.txt");
  EXPECT_EQ(open_file_for_read(*file).error().kind, HandleErrorKind::escapes_root);
}

TEST_F(HostilePathTest, FileSwappedForALinkBetweenCheckAndOpen) {
  auto file = check("docs/readme.txt");
  ASSERT_TRUE(file);
  fs::remove(root_ / "docs" / "readme.txt");
  fs::create_symlink(outside_ / "secret.txt", root_ / "docs" / "readme.txt");
  EXPECT_EQ(open_file_for_read(*file).error().kind, HandleErrorKind::escapes_root);
  auto parent = open_below_root(*file, "docs");
  ASSERT_TRUE(parent);
  EXPECT_EQ(open_write_target(parent->back(), "readme.txt").error().kind,
            HandleErrorKind::escapes_root);
}

TEST_F(HostilePathTest, RootReplacedByALinkAfterTheGuardRan) {
  auto checked = check("docs/readme.txt");
  auto resolved = resolve_under_root(roots_, "r", "docs/readme.txt");
  ASSERT_TRUE(checked && resolved);
  fs::rename(root_, tmp_ / "root-old");
  fs::create_directory_symlink(outside_, root_);

  // Walked from the volume root without following links, or opened by its
  // canonical path as the link itself: refused either way.
  EXPECT_EQ(walk_path_components(*checked, 0).error().kind, HandleErrorKind::escapes_root);
  EXPECT_EQ(open_file_for_read(*checked).error().kind, HandleErrorKind::escapes_root);
  EXPECT_EQ(walk_path_components(*resolved, 0).error().kind, HandleErrorKind::escapes_root);
  EXPECT_EQ(open_file_for_read(*resolved).error().kind, HandleErrorKind::escapes_root);
}

// A root written as the system writes it is checked by one lookup of the
// whole path; the same root written otherwise takes the canonicalisation
// and the link walk. Both must give the same answer for every target.
TEST_F(HostilePathTest, OneLookupAndTheFullWalkAnswerAlike) {
  fs::create_directories(root_ / "protected" / "inner");
  test::write_all(root_ / "plain.txt", "x");
  const ProtectedList protected_paths{root_ / "protected"};
  RootMap written_otherwise{{"r", path_from_text(path_text(root_) + "/")}};
  for (std::string_view relative :
       {"", "docs", "docs/readme.txt", "docs//readme.txt", "docs/new/deeper.txt", "plain.txt/x", "plain.txt/",
        "link-in", "link-dir-in/readme.txt", "link-dir-in/new.txt", "link-dir-out/secret.txt", "magic/etc",
        "dangling", "dangling/new.txt", "fifo", "protected", "protected/inner/x", "missing/deeper/x"}) {
    auto quick = check_target_path(roots_, root_, protected_paths, "r", relative);
    auto full = check_target_path(written_otherwise, written_otherwise["r"], protected_paths, "r", relative);
    ASSERT_EQ(quick.has_value(), full.has_value()) << relative;
    if (!quick) {
      EXPECT_EQ(quick.error(), full.error()) << relative;
      continue;
    }
    EXPECT_EQ(quick->canonical_root, full->canonical_root) << relative;
    EXPECT_EQ(quick->canonical_target, full->canonical_target) << relative;
    EXPECT_EQ(quick->relative_path, full->relative_path) << relative;
    EXPECT_TRUE(quick->reparse_free && full->reparse_free) << relative;
  }
}

TEST_F(HostilePathTest, RootReachedThroughALinkedParentIsRefusedAsBefore) {
  fs::create_directory_symlink(root_, tmp_ / "linked-root");
  RootMap via_link{{"l", tmp_ / "linked-root" / "docs"}};
  for (std::string_view relative : {"", "readme.txt", "new.txt"}) {
    auto t = check_target_path(via_link, via_link["l"], {}, "l", relative);
    ASSERT_FALSE(t) << relative;
    EXPECT_EQ(t.error(), PathRefusal::reparse_points_not_authorized) << relative;
  }
}

}  // namespace
}  // namespace qv
