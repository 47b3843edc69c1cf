// The access entries of sandboxed commands: which objects get an allow or
// a deny entry for which sandbox SID, that they stay while any job of the
// working folder runs and go with the last one, and that the start-up
// removes what a crash left listed. Wine keeps no file DACLs (it makes
// them up from the file's mode), so the entries are seen through a writer
// that records them; the walks, the bookkeeping and the record file are
// the real ones.
#include "platform/windows/workspace_entries-win32.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <ranges>
#include <set>
#include <string_view>

#include "support/scoped_env.h"

namespace qv::platform::sandbox_win {
namespace {

namespace fs = std::filesystem;

std::wstring sid_text(PSID sid) {
  LPWSTR s = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidW(sid, &s));
  std::wstring out = s ? s : L"";
  ::LocalFree(s);
  return out;
}

std::wstring folder_sid(const fs::path& folder) {
  auto sid = workspace_sandbox_sid(folder);
  EXPECT_TRUE(sid);
  return sid ? sid_text(sid->p) : L"";
}

struct Entry {
  std::wstring sid;
  bool folder = false;
  bool deny = false;
  bool operator<(const Entry& o) const { return std::tie(sid, folder, deny) < std::tie(o.sid, o.folder, o.deny); }
  bool operator==(const Entry&) const = default;
};

class RecordingWriter final : public EntryWriter {
 public:
  std::expected<void, LaunchError> add(const fs::path& p, PSID sid, bool folder, bool deny) override {
    held[p.wstring()].insert(Entry{sid_text(sid), folder, deny});
    return {};
  }
  std::expected<bool, LaunchError> granted(const fs::path& folder, PSID sid) override {
    auto it = held.find(folder.wstring());
    return it != held.end() && it->second.contains(Entry{sid_text(sid), true, false});
  }
  std::expected<void, LaunchError> remove(const fs::path& p, PSID sid) override {
    auto it = held.find(p.wstring());
    if (it == held.end()) return {};
    std::erase_if(it->second, [&](const Entry& e) { return e.sid == sid_text(sid); });
    if (it->second.empty()) held.erase(it);
    return {};
  }

  // path -> entries now on it
  std::map<std::wstring, std::set<Entry>> held;
};

class WorkspaceEntries : public ::testing::Test {
 protected:
  WorkspaceEntries() {
    // Component by component: the temporary folder carries the \\?\ prefix.
    for (std::string_view f : {"work/a.txt", "work/sub/b.txt", "work/node_modules/x.js", "work/.git/HEAD",
                               "work/.git/config", "work/.git/hooks/pre-commit", "other/c.txt"}) {
      fs::path p = tmp_.path();
      for (auto part : f | std::views::split('/')) p /= std::string_view(part.begin(), part.end());
      fs::create_directories(p.parent_path());
      test::write_all(p, "x");
    }
    fs::create_directories(tmp_ / "data");
    fs::create_directories(tmp_ / "scratch1");
    fs::create_directories(tmp_ / "scratch2");
  }

  std::expected<SandboxAccess, LaunchError> prepare(const fs::path& cwd, const char* scratch, bool write,
                                                    const RepositorySearchBounds& bounds = {}) {
    return prepare_sandbox_access(cwd, tmp_ / scratch, write, nullptr, record_, writer_, bounds);
  }
  // Makes the files, each path relative to the temporary folder with '/'.
  void make(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
    for (const auto& [f, text] : files) {
      fs::path p = tmp_.path();
      for (auto part : f | std::views::split('/')) p /= std::string_view(part.begin(), part.end());
      if (f.ends_with('/')) {
        fs::create_directories(p);
      } else {
        fs::create_directories(p.parent_path());
        test::write_all(p, std::string(text));
      }
    }
  }
  std::set<Entry> on(const fs::path& p) {
    auto it = writer_.held.find(p.wstring());
    return it == writer_.held.end() ? std::set<Entry>{} : it->second;
  }
  bool record_exists() { return fs::exists(record_); }

  test::TempDir tmp_;
  const fs::path work_ = tmp_ / "work";
  const fs::path record_ = tmp_ / "data" / "sandbox-entries.txt";
  RecordingWriter writer_;
};

TEST_F(WorkspaceEntries, WritingCommandsHoldTheirEntriesUntilTheLastJobOfTheFolderEnds) {
  auto first = prepare(work_, "scratch1", true);
  ASSERT_TRUE(first) << first.error().text;
  const std::wstring sid = folder_sid(work_);
  const Entry allow_folder{sid, true, false}, allow_file{sid, false, false};
  const Entry deny_folder{sid, true, true}, deny_file{sid, false, true};
  struct Want {
    fs::path path;
    std::set<Entry> entries;
  };
  const Want want[] = {
      {work_, {allow_folder}},
      {work_ / "a.txt", {allow_file}},
      {work_ / "sub", {allow_folder}},
      {work_ / "sub" / "b.txt", {allow_file}},
      {work_ / ".git", {allow_folder}},
      {work_ / ".git" / "HEAD", {allow_file}},
      {work_ / ".git" / "config", {deny_file}},
      {work_ / ".git" / "hooks", {deny_folder}},
      {work_ / ".git" / "hooks" / "pre-commit", {deny_file}},
      {work_ / "node_modules", {}},
      {work_ / "node_modules" / "x.js", {}},
      {tmp_ / "other", {}},
      {tmp_ / "scratch1", {allow_folder}},
  };
  for (const Want& w : want) EXPECT_EQ(on(w.path), w.entries) << w.path.string();
  EXPECT_EQ(first->handles.size(), 4u);  // .git, config, hooks, pre-commit
  EXPECT_EQ(test::read_all(record_), work_.string() + "\n");

  // A second job in the same folder: the tree is not walked again, and the
  // first job's end leaves every entry in place for it.
  writer_.held.erase((work_ / "a.txt").wstring());
  auto second = prepare(work_, "scratch2", true);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_TRUE(on(work_ / "a.txt").empty());
  writer_.held[(work_ / "a.txt").wstring()] = {allow_file};
  *first = SandboxAccess{};
  for (const Want& w : want) EXPECT_EQ(on(w.path), w.entries) << w.path.string();
  EXPECT_TRUE(record_exists());

  // The last one's end takes off every entry of the SID, the deny entries
  // included, and the record goes with them.
  *second = SandboxAccess{};
  for (const Want& w : want)
    if (w.path.native().starts_with(work_.native())) {
      EXPECT_EQ(on(w.path), std::set<Entry>{}) << w.path.string();
    }
  EXPECT_FALSE(record_exists());

  // The next job walks the tree again.
  auto third = prepare(work_, "scratch1", true);
  ASSERT_TRUE(third);
  EXPECT_EQ(on(work_ / "a.txt"), std::set<Entry>{allow_file});
}

// The command may add files and folders in .git (git itself does): a
// repository without a config file or a hooks folder would let it make
// them with settings or hooks that run at the user's next git command.
// They are made empty and denied like existing ones.
TEST_F(WorkspaceEntries, ARepositoryWithoutConfigOrHooksGetsThemMadeAndDenied) {
  const fs::path repo = tmp_ / "bare-repo";
  fs::create_directories(repo / ".git");
  test::write_all(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  auto access = prepare(repo, "scratch1", true);
  ASSERT_TRUE(access) << access.error().text;
  const std::wstring sid = folder_sid(repo);
  EXPECT_EQ(on(repo / ".git" / "config"), (std::set<Entry>{{sid, false, true}}));
  EXPECT_EQ(on(repo / ".git" / "hooks"), (std::set<Entry>{{sid, true, true}}));
  EXPECT_EQ(test::read_all(repo / ".git" / "config"), "");
  EXPECT_TRUE(fs::is_directory(repo / ".git" / "hooks"));
  EXPECT_TRUE(fs::is_empty(repo / ".git" / "hooks"));
  EXPECT_EQ(access->handles.size(), 3u);  // .git, config, hooks
}

// Every repository in the working folder keeps its config and hooks from
// the command, not only the one at its top: a nested clone, a submodule's
// folder in .git\modules, a linked worktree's folder, a bare repository,
// the folder a `.git` file names; the `.git` files themselves keep their
// target. A folder named outside the working folder gets nothing.
TEST_F(WorkspaceEntries, EveryRepositoryInTheWorkingFolderIsDeniedAndFreedAtTheEnd) {
  const fs::path outside = tmp_ / "other" / "repo.git";
  make({{"work/nested/.git/HEAD", "ref: refs/heads/main\n"},
        {"work/nested/.git/config", "[core]\n"},
        {"work/nested/.git/hooks/post-checkout", "#!/bin/sh\n"},
        {"work/nested/.git/hooks/lib/helper", "x"},
        {"work/.git/modules/lib/HEAD", "ref: refs/heads/main\n"},
        {"work/.git/modules/lib/config", "[core]\n"},
        {"work/.git/modules/lib/objects/", ""},
        {"work/.git/modules/lib/refs/", ""},
        {"work/.git/modules/group/deep/HEAD", "ref: refs/heads/main\n"},
        {"work/.git/modules/group/deep/objects/", ""},
        {"work/.git/modules/group/deep/refs/", ""},
        {"work/lib/.git", "gitdir: ../.git/modules/lib\n"},
        {"work/.git/worktrees/wt/HEAD", "ref: refs/heads/wt\n"},
        {"work/.git/worktrees/wt/commondir", "../..\n"},
        {"work/bare.git/HEAD", "ref: refs/heads/main\n"},
        {"work/bare.git/config", "[core]\n\tbare = true\n"},
        {"work/bare.git/objects/", ""},
        {"work/bare.git/refs/", ""},
        {"work/ext/.git", "gitdir: " + outside.string() + "\n"},
        {"other/repo.git/HEAD", "ref: refs/heads/main\n"},
        {"other/repo.git/config", "[core]\n"}});
  auto access = prepare(work_, "scratch1", true);
  ASSERT_TRUE(access) << access.error().text;
  EXPECT_TRUE(access->unprotected.empty()) << access->unprotected.front();
  const std::wstring sid = folder_sid(work_);
  const std::set<Entry> deny_file{{sid, false, true}}, deny_folder{{sid, true, true}}, allow_file{{sid, false, false}},
      allow_folder{{sid, true, false}};
  struct Want {
    fs::path path;
    std::set<Entry> entries;
  } const want[] = {
      {work_ / "nested" / ".git", allow_folder},
      {work_ / "nested" / ".git" / "HEAD", allow_file},
      {work_ / "nested" / ".git" / "config", deny_file},
      {work_ / "nested" / ".git" / "hooks", deny_folder},
      {work_ / "nested" / ".git" / "hooks" / "post-checkout", deny_file},
      {work_ / "nested" / ".git" / "hooks" / "lib", deny_folder},
      {work_ / "nested" / ".git" / "hooks" / "lib" / "helper", deny_file},
      {work_ / ".git" / "modules" / "lib" / "config", deny_file},
      {work_ / ".git" / "modules" / "lib" / "hooks", deny_folder},            // made
      {work_ / ".git" / "modules" / "group" / "deep" / "config", deny_file},  // made
      {work_ / ".git" / "worktrees" / "wt" / "commondir", deny_file},
      {work_ / "lib" / ".git", deny_file},
      {work_ / "bare.git" / "config", deny_file},
      {work_ / "bare.git" / "hooks", deny_folder},
      {work_ / "ext" / ".git", deny_file},
      {outside / "config", {}},
      {outside, {}},
  };
  for (const Want& w : want) EXPECT_EQ(on(w.path), w.entries) << w.path.string();
  // A linked worktree's config and hooks are the main repository's.
  EXPECT_FALSE(fs::exists(work_ / ".git" / "worktrees" / "wt" / "config"));
  EXPECT_FALSE(fs::exists(work_ / ".git" / "worktrees" / "wt" / "hooks"));
  EXPECT_FALSE(fs::exists(outside / "hooks"));

  *access = SandboxAccess{};
  for (const Want& w : want) EXPECT_EQ(on(w.path), std::set<Entry>{}) << w.path.string();
}

// Where the search for repositories stops short, the job is told which
// folder holds what it did not look at; what it found before is protected.
TEST_F(WorkspaceEntries, ASearchCutShortByItsBoundsNamesWhereItStopped) {
  make({{"work/a/.git/config", ""},
        {"work/b/.git/config", ""},
        {"work/c/d/e/.git/config", ""},
        {"work/f/.git", "gitdir: missing/repo\n"}});
  struct Case {
    const char* bound;
    RepositorySearchBounds bounds;
    std::vector<std::string> unprotected;  // each the start of an entry
    std::vector<const char*> protected_repositories, open_repositories;
  } const cases[] = {
      {"none reached", {}, {"f\\.git: names a repository folder that does not exist"}, {"a", "b", "c/d/e", ""}, {}},
      {"depth",
       {.depth = 2},
       {"c\\d\\e: the search for repositories goes no deeper than 2 folders", "f\\.git: names"},
       {"a", "b", ""},
       {"c/d/e"}},
      {"folders",
       {.folders = 7},
       {"c\\d: the search for repositories stops after 7 folders", "f\\.git: names"},
       {"a", "b", ""},
       {"c/d/e"}},
      {"repositories",
       {.repositories = 3},
       {"c\\d\\e\\.git: more than 3 repositories", "f\\.git: names"},
       {"", "a", "b"},
       {"c/d/e"}},
  };
  for (const Case& c : cases) {
    writer_.held.clear();
    auto access = prepare(work_, "scratch1", true, c.bounds);
    ASSERT_TRUE(access) << c.bound << ": " << access.error().text;
    std::ranges::sort(access->unprotected);
    ASSERT_EQ(access->unprotected.size(), c.unprotected.size()) << c.bound;
    for (std::size_t i = 0; i < c.unprotected.size(); ++i)
      EXPECT_TRUE(access->unprotected[i].starts_with(c.unprotected[i])) << c.bound << ": " << access->unprotected[i];
    auto config_of = [&](const char* repository) {
      fs::path p = work_;
      for (auto part : std::string_view(repository) | std::views::split('/'))
        p /= std::string_view(part.begin(), part.end());
      return p / ".git" / "config";
    };
    for (const char* r : c.protected_repositories)
      EXPECT_TRUE(on(config_of(r)).contains(Entry{folder_sid(work_), false, true})) << c.bound << ": " << r;
    for (const char* r : c.open_repositories)
      EXPECT_FALSE(on(config_of(r)).contains(Entry{folder_sid(work_), false, true})) << c.bound << ": " << r;
    *access = SandboxAccess{};
  }
}

TEST_F(WorkspaceEntries, ReadOnlyCommandsGrantOnlyTheirScratchFolder) {
  auto access = prepare(work_, "scratch1", false);
  ASSERT_TRUE(access) << access.error().text;
  ASSERT_EQ(writer_.held.size(), 1u);
  EXPECT_EQ(on(tmp_ / "scratch1"), (std::set<Entry>{{folder_sid(tmp_ / "scratch1"), true, false}}));
  EXPECT_NE(folder_sid(tmp_ / "scratch1"), folder_sid(work_));
  EXPECT_TRUE(access->handles.empty());
  EXPECT_FALSE(record_exists());
}

TEST_F(WorkspaceEntries, EntriesACrashLeftGoAtStartUpButNotThoseOfARunningJob) {
  // Entries of an earlier run on `other`, listed in the record with the
  // folder of a job that runs now.
  const fs::path other = tmp_ / "other";
  const std::wstring other_sid = folder_sid(other);
  writer_.held[other.wstring()] = {{other_sid, true, false}};
  writer_.held[(other / "c.txt").wstring()] = {{other_sid, false, false}, {L"S-1-5-32-545", false, false}};
  auto running = prepare(work_, "scratch1", true);
  ASSERT_TRUE(running);
  test::write_all(record_, other.string() + "\n" + work_.string() + "\n");

  remove_listed_access_entries(record_, writer_);
  EXPECT_TRUE(on(other).empty());
  // Only the sandbox SID's entries go.
  EXPECT_EQ(on(other / "c.txt"), (std::set<Entry>{{L"S-1-5-32-545", false, false}}));
  EXPECT_EQ(on(work_ / "a.txt"), (std::set<Entry>{{folder_sid(work_), false, false}}));
  EXPECT_EQ(test::read_all(record_), work_.string() + "\n");

  *running = SandboxAccess{};
  EXPECT_FALSE(record_exists());
  remove_listed_access_entries(record_, writer_);  // no record: nothing to do
  EXPECT_FALSE(record_exists());
}

}  // namespace
}  // namespace qv::platform::sandbox_win
