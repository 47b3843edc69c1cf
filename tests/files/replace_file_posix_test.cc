// Replacing a file through handles on Linux: links planted after the path
// check, kept permissions, a full disk, concurrent writers and a writer
// killed in the middle of a large write.
#include "core/files/replace_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scoped_env.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

class ReplaceFilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "root";
    fs::create_directories(root_ / "dir");
    fs::create_directories(tmp_ / "outside");
    test::write_all(root_ / "dir" / "file.txt", "old content");
    test::write_all(tmp_ / "outside" / "secret.txt", "secret");
    roots_["r"] = root_;
  }

  ResolvedTarget checked(std::string_view rel) {
    auto t = check_target_path(roots_, root_, {}, "r", rel);
    EXPECT_TRUE(t) << rel << ": " << (t ? std::string() : path_refusal_string(t.error()));
    return t.value_or(ResolvedTarget{});
  }

  std::size_t temp_count(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      n += e.path().filename().string().starts_with(".velk-");
    return n;
  }

  test::TempDir tmp_;
  fs::path root_;
  RootMap roots_;
};

// The path check passed; a link appears afterwards.
TEST_F(ReplaceFilePosixTest, LinksPlantedAfterTheCheckAreRefused) {
  struct Case {
    std::string rel;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"dir/file.txt",
       [&] {
         fs::remove(root_ / "dir" / "file.txt");
         fs::create_symlink(tmp_ / "outside" / "secret.txt", root_ / "dir" / "file.txt");
       }},
      {"sub/new.txt", [&] { fs::create_directory_symlink(tmp_ / "outside", root_ / "sub"); }},
      {"dir/deep/new.txt",
       [&] { fs::create_directory_symlink(tmp_ / "outside", root_ / "dir" / "deep"); }},
  };
  for (const Case& c : cases) {
    const ResolvedTarget t = checked(c.rel);
    c.plant();
    auto r = write_bytes_replacing(t, "planted");
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().kind, HandleErrorKind::escapes_root) << c.rel;
  }
  EXPECT_EQ(test::read_all(tmp_ / "outside" / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_symlink(root_ / "dir" / "file.txt"));
  std::vector<fs::path> outside;
  for (const auto& e : fs::directory_iterator(tmp_ / "outside")) outside.push_back(e.path());
  EXPECT_EQ(outside.size(), 1u);  // nothing created through the links
  EXPECT_EQ(temp_count(root_ / "dir"), 0u);
}

TEST_F(ReplaceFilePosixTest, ReplacedFileKeepsItsPermissions) {
  ::chmod((root_ / "dir" / "file.txt").c_str(), 0600);
  ASSERT_TRUE(write_bytes_replacing(checked("dir/file.txt"), "private"));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "dir" / "file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod((root_ / "dir" / "file.txt").c_str(), 0750);
  ASSERT_TRUE(write_bytes_replacing(checked("dir/file.txt"), "script"));
  ASSERT_EQ(::stat((root_ / "dir" / "file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// A write that fails half-way (here the file-size limit stands in for a
// full disk) leaves the old content and no temporary file.
TEST_F(ReplaceFilePosixTest, FailedWriteLeavesTheOldContentAndNoTemporaryFile) {
  const ResolvedTarget t = checked("dir/file.txt");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = write_bytes_replacing(t, std::string(1 << 20, 'n'));
    ::_exit(!r && r.error().kind == HandleErrorKind::io ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_all(root_ / "dir" / "file.txt"), "old content");
  EXPECT_EQ(temp_count(root_ / "dir"), 0u);
}

TEST_F(ReplaceFilePosixTest, ConcurrentWritersLeaveOneWholeContent) {
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  const ResolvedTarget t = checked("dir/file.txt");
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(write_bytes_replacing(t, content));
  };
  std::thread ta(writer, std::cref(a)), tb(writer, std::cref(b));
  ta.join();
  tb.join();
  const std::string now = test::read_all(root_ / "dir" / "file.txt");
  EXPECT_TRUE(now == a || now == b);
  EXPECT_EQ(temp_count(root_ / "dir"), 0u);
}

// A child writes a large file and is killed while its temporary file is
// still growing: the target keeps its old content, byte for byte.
TEST_F(ReplaceFilePosixTest, WriterKilledMidWriteLeavesTheOldContentWhole) {
  const std::string old_content(256 * 1024, 'o');
  const std::string new_content(64 * 1024 * 1024, 'n');
  const ResolvedTarget t = checked("dir/big.bin");
  int killed_mid_write = 0;
  for (int attempt = 0; attempt < 10 && killed_mid_write < 3; ++attempt) {
    test::write_all(root_ / "dir" / "big.bin", old_content);
    for (const auto& e : fs::directory_iterator(root_ / "dir"))
      if (e.path().filename().string().starts_with(".velk-")) fs::remove(e.path());
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto r = write_bytes_replacing(t, new_content);
      ::_exit(r ? 0 : 1);
    }
    // Wait for the temporary file to hold part of the new content.
    bool partial = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!partial && std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      for (const auto& e : fs::directory_iterator(root_ / "dir")) {
        if (!e.path().filename().string().starts_with(".velk-")) continue;
        std::error_code ec;
        auto size = fs::file_size(e.path(), ec);
        if (!ec && size > 0 && size < new_content.size()) partial = true;
      }
      std::this_thread::yield();
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    // Killed before the rename the old content is there whole; a kill that
    // came after the last byte may find the new one. Never a torn file.
    const std::string now = test::read_all(root_ / "dir" / "big.bin");
    EXPECT_TRUE(now == old_content || now == new_content) << "size " << now.size();
    if (partial && now == old_content) ++killed_mid_write;
  }
  EXPECT_GE(killed_mid_write, 1) << "the writer always finished before it could be killed";
}

}  // namespace
}  // namespace qv
