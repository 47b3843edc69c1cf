// The path guard on real temporary folders (links are in
// tests/files/hostile_path_posix_test.cc).
#include "core/files/guard.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "core/files/bounded_call.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/folders.h"
#include "support/guard_root.h"
#include "support/scoped_env.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

// The alias "r" in roots_ names root_. GoogleTest builds a new fixture object for each test, so a
// test may add to roots_ or create files without affecting the others.
class PathGuardTest : public test::GuardRootTest {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "a" / "b");
    test::write_all(root_ / "a" / "file.txt", "x");
  }

  // None when the path is accepted.
  std::optional<PathRefusal> error_of(std::string_view relative) {
    // The alias is fixed to "r", so a refusal comes from the text or from the folders below the
    // root. The resolved value is dropped and only the reason is kept.
    auto r = resolve_under_root(roots_, "r", relative);
    return r ? std::nullopt : std::optional(r.error());
  }
};

// Each text under both styles' rules (pure text functions, so both on
// every host), and through the guard under the host's.
TEST_F(PathGuardTest, RefusesBadRelativeTextsUnderEachSystemsRules) {
  // An empty optional means accepted, so one comparison covers both a wrong reason and an
  // unexpected refusal.
  const std::optional<PathRefusal> ok;  // accepted
  const auto invalid = PathRefusal::invalid_path, relative = PathRefusal::path_must_be_relative,
             escapes = PathRefusal::path_escapes_root;
  // A text with ".." is judged by how deep it goes: "a/../b" goes down one level and back up,
  // stays inside and is merely invalid, while "a/../../b" ends one level above the root and
  // escapes. A colon after a single first letter reads as a drive, so "a:b.txt" is not relative,
  // whereas "ab:c" is invalid.
  struct Case {
    // This is a std::string and not a const char* because one row has a NUL inside; a C string
    // would end there and test plain "a".
    std::string relative;
    // For Windows device names the part before the first dot counts, which refuses "nul.tar.gz"
    // but lets ".con", "COM0", "COM10" and "console" through. A final dot or blank is refused in a
    // middle name too, as in "a./b".
    std::optional<PathRefusal> windows, posix;
  } cases[] = {
      {"", ok, ok},
      {".", ok, ok},
      {"a/./b", ok, ok},
      {R"(a\b)", ok, ok},
      {"a//b/", ok, ok},
      {"../x", escapes, escapes},
      {"a/../b", invalid, invalid},
      {"a/../../b", escapes, escapes},
      {"..", escapes, escapes},
      {"/x", relative, relative},
      // "\" separates names on Windows; on Linux it is a character of one.
      {R"(\x)", relative, ok},
      {R"(..\x)", escapes, ok},
      {R"(a\..\..\b)", escapes, ok},
      {R"(a\..)", invalid, ok},
      {R"(back\slash.txt)", ok, ok},
      {std::string("a\0b", 3), invalid, invalid},
      {"\xff\xfe", invalid, invalid},
      {std::string(kMaxRelativePathBytes, 'a'), ok, ok},
      {std::string(kMaxRelativePathBytes + 1, 'a'), invalid, invalid},
      // Windows' own rules: drive-relative texts, streams, device names and
      // names the system trims; every one a plain name on Linux.
      {"C:x", relative, ok},
      {"c:", relative, ok},
      {"a:b.txt", relative, ok},
      {"ab:c", invalid, ok},
      {"meeting 10:30.txt", invalid, ok},
      {"a/b:c", invalid, ok},
      {"a/b::$DATA", invalid, ok},
      {"con", invalid, ok},
      {"con.h", invalid, ok},
      {"CON.txt", invalid, ok},
      {"aux.c", invalid, ok},
      {"a/lpt9.log", invalid, ok},
      {"aux.", invalid, ok},
      {"nul.tar.gz", invalid, ok},
      {"ends-with-dot.", invalid, ok},
      {"a ", invalid, ok},
      {"a./b", invalid, ok},
      {".con", ok, ok},
      {"COM0", ok, ok},
      {"COM10", ok, ok},
      {"console", ok, ok},
      {"tab\there", ok, ok},
  };
  const auto pure = [](std::string_view text, PathStyle style) -> std::optional<PathRefusal> {
    auto r = checked_relative_text(text, style);
    return r ? std::nullopt : std::optional(r.error());
  };
  // The names each style keeps, joined with its own separator.
  EXPECT_EQ(checked_relative_text(R"(a\b/c)", PathStyle::windows), R"(a\b\c)");
  // Under POSIX rules this is two names, "a\b" and "c", so the backslash must come back untouched.
  EXPECT_EQ(checked_relative_text(R"(a\b/c)", PathStyle::posix), R"(a\b/c)");
  for (const Case& c : cases) {
    // The rows around kMaxRelativePathBytes would flood the failure message, so only the first 40
    // bytes are shown. For shorter texts substr simply stops at the end.
    const std::string shown = c.relative.substr(0, 40);
    EXPECT_EQ(pure(c.relative, PathStyle::windows), c.windows) << "Windows: " << shown;
    EXPECT_EQ(pure(c.relative, PathStyle::posix), c.posix) << "POSIX: " << shown;
    EXPECT_EQ(error_of(c.relative), kHostPathStyle == PathStyle::windows ? c.windows : c.posix)
        << "host: " << shown;
  }
}

TEST_F(PathGuardTest, ResolvesTargetsAndKeepsValidatedComponents) {
  // The Windows text mixes both separators. "new.txt" does not exist: a target still to be created
  // must resolve as well.
  auto r =
      resolve_under_root(roots_, "r", kHostPathStyle == PathStyle::windows ? R"(a\./b//new.txt)" : "a/./b//new.txt");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->canonical_root, root_);
  EXPECT_EQ(r->canonical_target, root_ / "a" / "b" / "new.txt");
  EXPECT_EQ(r->root_path, root_);
  EXPECT_EQ(r->relative_path, fs::path("a") / "b" / "new.txt");
  // Resolving alone does not claim that the path is free of links; check_target_path sets this
  // mark.
  EXPECT_FALSE(r->reparse_free);

  // The empty text names the root itself and gives an empty relative path, so callers must not
  // expect a file name in it.
  auto self = resolve_under_root(roots_, "r", "");
  ASSERT_TRUE(self);
  EXPECT_EQ(self->canonical_target, root_);
  EXPECT_TRUE(self->relative_path.empty());
}

TEST_F(PathGuardTest, UnknownAndMissingRoots) {
  // Aliases are compared with case: "R" does not find "r".
  EXPECT_EQ(resolve_under_root(roots_, "R", "a").error(), PathRefusal::unknown_root);
  EXPECT_EQ(resolve_under_root(roots_, "other", "a").error(), PathRefusal::unknown_root);
  // The alias is looked up before the text is judged.
  EXPECT_EQ(resolve_under_root(roots_, "other", "../x").error(), PathRefusal::unknown_root);
  // A known alias whose folder is missing is invalid_path, which keeps it distinct from an alias
  // nobody registered.
  roots_["gone"] = tmp_ / "missing";
  EXPECT_EQ(resolve_under_root(roots_, "gone", "a").error(), PathRefusal::invalid_path);
}

TEST_F(PathGuardTest, CheckTargetMarksReparseFreeAndAppliesProtectedList) {
  auto ok = check_target_path(roots_, root_, {}, "r", "a/file.txt");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->reparse_free);

  // An entry protects itself and everything below it, ignoring case; a
  // file entry protects exactly that file.
  ProtectedList protected_paths = {root_ / "a" / "b", root_ / "a" / "file.txt"};
  // Protection reaches downward only: "a" is accepted although two entries lie inside it. Names
  // that do not exist, such as "a/b/c/d", are refused as well, so nothing new can be created below
  // an entry.
  struct Case {
    const char* relative;
    bool refused;
  } cases[] = {
      {"a/b", true},        {"a/b/c/d", true},    {"a/file.txt", true},
      {"a/bx", false},      {"a/file.txt2", false}, {"a", false},
      {"A/B/x", true},
  };
  for (const Case& c : cases) {
    auto r = check_target_path(roots_, root_, protected_paths, "r", c.relative);
    if (c.refused) {
      // The test has to stop here if the path was accepted, since the next line reads an error
      // that would not exist.
      ASSERT_FALSE(r) << c.relative;
      EXPECT_EQ(r.error(), PathRefusal::protected_path) << c.relative;
    } else {
      EXPECT_TRUE(r) << c.relative << ": " << (r ? std::string() : path_refusal_string(r.error()));
    }
  }
  // Protected entries compare ignoring case even where names do not.
  ProtectedList upper = {path_from_text(path_text(root_ / "a") + "/" + "B")};
  // Only "b" exists on disk and the entry says "B"; on a case-sensitive system these are two
  // different names, and the path is refused all the same.
  EXPECT_EQ(check_target_path(roots_, root_, upper, "r", "a/b/x").error(), PathRefusal::protected_path);
  // Errors of the resolution come first and unchanged.
  EXPECT_EQ(check_target_path(roots_, root_, protected_paths, "r", "../a/b").error(),
            PathRefusal::path_escapes_root);
}

TEST(CanonicalPath, MissingTailIsAppendedToNearestExistingAncestor) {
  // The comparisons below expect the paths back as given, so they rely on the temporary folder's
  // own path being free of links.
  test::TempDir tmp;
  fs::create_directories(tmp / "x");
  EXPECT_EQ(*canonical_path(tmp / "x"), tmp / "x");
  // Here "x" is the nearest folder that exists; the two missing names are put back behind its
  // canonical path.
  EXPECT_EQ(*canonical_path(tmp / "x" / "new" / "deeper"), tmp / "x" / "new" / "deeper");
  // A trailing ".." of a missing name is dropped, not resolved.
  EXPECT_EQ(*canonical_path(tmp / "x" / "new" / ".."), tmp / "x" / "new");
  // A relative name that does not exist has no existing ancestor in its text, and the call fails.
  EXPECT_FALSE(canonical_path("no-such-relative-name-qv"));
}

TEST(CanonicalLongPath, ExistingPlainFolderOnly) {
  test::TempDir tmp;
  fs::create_directories(tmp / "files");
  EXPECT_EQ(canonical_long_path(tmp / "files"), tmp / "files");
  // Unlike canonical_path, this one does not accept a missing tail.
  EXPECT_EQ(canonical_long_path(tmp / "missing"), std::nullopt);
}

TEST(ListRoots, DevelopmentFormHoldsOnlyTheTestDisk) {
  test::TempDir tmp;
  // The folder alone gives no root; the entry appears once "files" exists in it.
  EXPECT_TRUE(list_roots(tmp.path()).empty());
  fs::create_directories(tmp / "files");
  RootMap roots = list_roots(tmp.path());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots.at("test-disk"), tmp / "files");
}

TEST(ProtectedFolders, UnprotectedAndAuthorizedSubfolders) {
  test::TempDir tmp;
  fs::create_directories(tmp / "base" / "a" / "b");
  fs::create_directories(tmp / "base" / "secret");
  test::write_all(tmp / "base" / "f.txt", "x");
  const ProtectedList read_protected = {tmp / "base" / "secret"};
  // The lists differ on purpose: "a/b" may be read but not written, which shows that the operation
  // decides which list applies.
  const ProtectedList write_protected = {tmp / "base" / "a" / "b"};

  EXPECT_TRUE(is_unprotected_path(read_protected, tmp / "base" / "a"));
  EXPECT_FALSE(is_unprotected_path(read_protected, tmp / "base" / "secret"));
  // A path that does not exist is not reported as unprotected, so false does not have to mean that
  // an entry matched.
  EXPECT_FALSE(is_unprotected_path(read_protected, tmp / "base" / "missing"));

  const fs::path base = tmp / "base";
  auto sub = [&](std::string_view s, FileOperation op) {
    return resolve_authorized_subfolder(read_protected, write_protected, base, s, op);
  };
  EXPECT_EQ(sub("a/b", FileOperation::read), base / "a" / "b");
  // The backslash separates names here on a Linux host too, unlike in checked_relative_text with
  // POSIX rules.
  EXPECT_EQ(sub(R"(a\b)", FileOperation::search), base / "a" / "b");
  EXPECT_EQ(sub("a/b", FileOperation::write), std::nullopt);
  // Writing to "a" is allowed although the protected "a/b" lies inside it, so a caller that works
  // through the whole tree gets no protection for "a/b" from this check.
  EXPECT_EQ(sub("a", FileOperation::write), base / "a");
  EXPECT_EQ(sub("secret", FileOperation::read), std::nullopt);
  // "f.txt" exists and is not protected, but it is a file; only folders are accepted.
  EXPECT_EQ(sub("f.txt", FileOperation::read), std::nullopt);
  EXPECT_EQ(sub("missing", FileOperation::read), std::nullopt);
}

TEST(DisplayPath, LocalFoldersStayAsGiven) {
  test::TempDir tmp;
  // A folder that does not exist still has a display text, so the result is no proof that it is
  // there.
  EXPECT_EQ(normalize_display_path(tmp / "missing"), path_text(tmp / "missing"));
  EXPECT_EQ(normalize_display_path(tmp.path()), path_text(tmp.path()));
}

TEST(NetworkFolders, OfflineFolderAndErrorText) {
  test::TempDir tmp;
  EXPECT_EQ(check_network_folder_online(tmp / "missing").error(), PathRefusal::network_folder_offline);
  EXPECT_TRUE(check_network_folder_online(tmp.path()));
  fs::create_directories(tmp / "share" / "a");
  // Only the share folder has to be reachable; the missing "new" below it is no reason to refuse.
  EXPECT_TRUE(check_network_path(tmp / "share", tmp / "share" / "a" / "new"));
  EXPECT_EQ(check_network_path(tmp / "gone", tmp / "gone" / "a").error(), PathRefusal::network_folder_offline);
  // The folder can be reached, so the failure is blamed on the path and not on the network.
  EXPECT_EQ(canonicalize_refusal(tmp.path()), PathRefusal::invalid_path);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(BoundedCall, AnswersInTimeOrGivesUpAndCapsAbandonedCalls) {
  using namespace std::chrono_literals;
  EXPECT_EQ(call_within<int>([] { return 7; }, 10s), 7);

  // Calls that block until released: each is abandoned at its limit.
  auto gate = std::make_shared<std::promise<void>>();
  // Each call captures its own copy of the shared future, because an abandoned call runs on after
  // call_within has returned. Being shared, it lets one set_value release them all.
  std::shared_future<void> open = gate->get_future().share();
  for (int i = 0; i < kMaxAbandonedCalls; ++i)
    EXPECT_EQ(call_within<int>([open] { open.wait(); return 1; }, 1ms), std::nullopt);
  // With the cap reached a new call is not even started.
  auto started = std::make_shared<std::atomic<bool>>(false);
  // The limit is a generous 10 s, so nullopt here comes from the cap and not from time running
  // out; the flag below confirms that the function never ran. The flag is held by shared_ptr so
  // that the closure could outlive this scope.
  EXPECT_EQ(call_within<int>([started] { *started = true; return 2; }, 10s), std::nullopt);
  EXPECT_FALSE(*started);

  gate->set_value();
  // The released calls finish and free their places.
  while (detail::abandoned_calls().load() > 0) std::this_thread::yield();
  // This works only because the loop above waited for the count to reach zero; straight after
  // set_value the places could still be taken and the call refused.
  EXPECT_EQ(call_within<int>([] { return 3; }, 10s), 3);
}

}  // namespace
}  // namespace qv
