// The handle layer on Linux: relative opens with openat2, the verified root
// handle, folder chains and the opens of the file endpoints.
#include "core/files/handle.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "core/files/components.h"
#include "core/files/guard.h"
#include "core/files/read_opening.h"
#include "support/guard_root.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;
using platform::HandleInfo;

std::string read_fd(const FileHandle& h) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::pread(static_cast<int>(h.native()), buf, sizeof buf, static_cast<off_t>(out.size()))) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

fs::path final_path(const FileHandle& h) { return *platform::handle_final_path(h); }

class HandleTest : public test::GuardRootTest {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "dir" / "sub");
    fs::create_directories(tmp_ / "outside");
    test::write_all(root_ / "dir" / "file.txt", "inside");
    test::write_all(tmp_ / "outside" / "secret.txt", "secret");
  }

  FileHandle root_handle() { return std::move(*walk_path_components(checked(""), 0)); }

  HandleErrorKind open_error(std::string_view name, CreateOptions options,
                             AccessMask access = platform::kAccessGenericRead) {
    auto root = root_handle();
    auto h = open_relative(root, fs::path(std::string(name)), access, Disposition::open_existing,
                           options, platform::kShareRead);
    EXPECT_FALSE(h) << name;
    return h ? HandleErrorKind::io : h.error().kind;
  }
};

TEST_F(HandleTest, RootHandleIsTheCanonicalRootEitherWay) {
  for (bool reparse_free : {true, false}) {
    ResolvedTarget t = checked("dir/file.txt");
    t.reparse_free = reparse_free;
    auto h = walk_path_components(t, 0);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(final_path(*h), root_);
  }
}

TEST_F(HandleTest, RootThatIsAFileOrMovedIsRefused) {
  test::write_all(tmp_ / "plain", "x");
  ResolvedTarget file_root;
  file_root.canonical_root = file_root.root_path = tmp_ / "plain";
  file_root.reparse_free = true;
  EXPECT_EQ(walk_path_components(file_root, 0).error().kind, HandleErrorKind::not_a_directory);
  file_root.reparse_free = false;
  EXPECT_EQ(walk_path_components(file_root, 0).error().kind, HandleErrorKind::not_a_directory);

  // A parent of the root swapped for a link after the guard ran: opening the
  // canonical root by path lands elsewhere, and its final path tells.
  fs::create_directories(tmp_ / "t" / "root");
  fs::create_directories(tmp_ / "u" / "root");
  roots_["t"] = tmp_ / "t" / "root";
  auto t = resolve_under_root(roots_, "t", "");
  ASSERT_TRUE(t);
  fs::rename(tmp_ / "t", tmp_ / "t-old");
  fs::create_directory_symlink(tmp_ / "u", tmp_ / "t");
  EXPECT_EQ(walk_path_components(*t, 0).error().kind, HandleErrorKind::changed);
  t->reparse_free = true;
  EXPECT_EQ(walk_path_components(*t, 0).error().kind, HandleErrorKind::escapes_root);
}

TEST_F(HandleTest, RelativeOpenFailureKinds) {
  fs::create_symlink(root_ / "dir" / "file.txt", root_ / "link-in");
  fs::create_symlink(tmp_ / "outside", root_ / "link-out");
  fs::create_directory_symlink(root_ / "dir", root_ / "dir-link");
  // Relative links that stay inside are refused too, not only escapes.
  fs::create_directory_symlink("dir", root_ / "rel-dir-link");
  fs::create_symlink("dir/file.txt", root_ / "rel-link-in");
  using K = HandleErrorKind;
  using O = CreateOptions;
  struct Case {
    std::string name;
    O options;
    K expected;
  } cases[] = {
      {"missing", O::non_directory_file, K::not_found},
      {"dir/missing/x", O::non_directory_file, K::not_found},
      {"dir", O::non_directory_file, K::is_a_directory},
      {"dir/file.txt", O::directory_file, K::not_a_directory},
      {"dir/file.txt/x", O::non_directory_file, K::not_a_directory},
      {"link-in", O::non_directory_file, K::escapes_root},
      {"link-out/secret.txt", O::non_directory_file, K::escapes_root},
      {"dir-link", O::directory_file, K::escapes_root},
      {"dir-link/file.txt", O::non_directory_file, K::escapes_root},
      {"rel-dir-link/file.txt", O::non_directory_file, K::escapes_root},
      {"rel-dir-link", O::directory_file, K::escapes_root},
      {"rel-link-in", O::non_directory_file, K::escapes_root},
      {"../outside/secret.txt", O::non_directory_file, K::escapes_root},
      {"dir/../../outside/secret.txt", O::non_directory_file, K::escapes_root},
      {path_text(tmp_ / "outside" / "secret.txt"), O::non_directory_file, K::escapes_root},
      {std::string(platform::kMaxRelativeNameUnits + 1, 'a'), O::non_directory_file, K::escapes_root},
  };
  for (const Case& c : cases) EXPECT_EQ(open_error(c.name, c.options), c.expected) << c.name.substr(0, 60);
}

TEST_F(HandleTest, FifosAndSocketsAreNeverOpenedForData) {
  ASSERT_EQ(::mkfifo(path_text(root_ / "fifo").c_str(), 0600), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = path_text(root_ / "sock");
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  sock.copy(addr.sun_path, sock.size());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // No reader is waiting: an open for data would block forever.
  for (const char* name : {"fifo", "sock"}) {
    EXPECT_EQ(open_error(name, CreateOptions::non_directory_file), HandleErrorKind::is_a_directory);
    EXPECT_EQ(open_error(name, CreateOptions::non_directory_file, platform::kAccessGenericWrite),
              HandleErrorKind::is_a_directory);
    EXPECT_EQ(open_error(name, CreateOptions::directory_file), HandleErrorKind::not_a_directory);
    EXPECT_EQ(open_file_for_read(checked(name)).error().kind, HandleErrorKind::is_a_directory);
  }
  ::close(s);
}

// The guard found a regular file; what stands at its name when the read
// opens it is checked again, and a FIFO there (no writer: an open for data
// that waited would wait forever) or a folder is not read.
TEST_F(HandleTest, FileReplacedByANonFileAfterTheCheckIsNotRead) {
  const ResolvedTarget t = checked("dir/file.txt");
  ASSERT_EQ(t.found_kind, platform::FileKind::file);
  fs::remove(root_ / "dir" / "file.txt");
  ASSERT_EQ(::mkfifo(path_text(root_ / "dir" / "file.txt").c_str(), 0600), 0);
  EXPECT_EQ(open_file_for_read(t).error().kind, HandleErrorKind::is_a_directory);
  fs::remove(root_ / "dir" / "file.txt");
  fs::create_directory(root_ / "dir" / "file.txt");
  EXPECT_EQ(open_file_for_read(t).error().kind, HandleErrorKind::is_a_directory);
  fs::remove(root_ / "dir" / "file.txt");
  EXPECT_EQ(open_file_for_read(t).error().kind, HandleErrorKind::not_found);
}

TEST_F(HandleTest, OpensOfTheFileEndpoints) {
  auto read = open_file_for_read(checked("dir/file.txt"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read_fd(*read), "inside");
  EXPECT_EQ(open_file_for_read(checked("")).error().kind, HandleErrorKind::is_a_directory);
  EXPECT_EQ(open_file_for_read(checked("dir")).error().kind, HandleErrorKind::is_a_directory);
  EXPECT_EQ(open_file_for_read(checked("dir/none")).error().kind, HandleErrorKind::not_found);

  // Without the link walk the canonical target is opened relative to the root.
  auto unchecked = resolve_under_root(roots_, "r", "dir/./file.txt");
  ASSERT_TRUE(unchecked);
  auto read2 = open_file_for_read(*unchecked);
  ASSERT_TRUE(read2);
  EXPECT_EQ(read_fd(*read2), "inside");

  for (std::string_view listed : {"", "dir"}) {
    auto list = open_folder_for_list(checked(listed));
    ASSERT_TRUE(list) << listed;
    EXPECT_EQ(final_path(*list), listed.empty() ? root_ : root_ / "dir");
    int dupfd = ::dup(static_cast<int>(list->native()));
    EXPECT_GE(::lseek(dupfd, 0, SEEK_SET), 0) << "listing handle must allow reading entries";
    ::close(dupfd);
  }
  EXPECT_EQ(open_folder_for_list(checked("dir/file.txt")).error().kind,
            HandleErrorKind::not_a_directory);

  auto chain = open_below_root(checked("dir"), "dir");
  ASSERT_TRUE(chain);
  const FileHandle& parent = chain->back();
  EXPECT_TRUE(open_write_target(parent, "file.txt"));
  EXPECT_EQ(open_write_target(parent, "sub").error().kind, HandleErrorKind::is_a_directory);
  auto temp = create_write_temp(parent, ".tmp-1");
  ASSERT_TRUE(temp);
  ASSERT_EQ(::write(static_cast<int>(temp->native()), "new", 3), 3);
  EXPECT_EQ(test::read_all(root_ / "dir" / ".tmp-1"), "new");
  EXPECT_EQ(create_write_temp(parent, ".tmp-1").error().kind, HandleErrorKind::already_exists);
  // A link in the temporary name's place is not written through.
  fs::create_symlink(tmp_ / "outside" / "planted", root_ / "dir" / ".tmp-2");
  EXPECT_FALSE(create_write_temp(parent, ".tmp-2"));
  EXPECT_FALSE(fs::exists(tmp_ / "outside" / "planted"));
}

// Under a ReadOpening the guard's lookup of a regular file is the read's
// open, whether or not the kernel's open can refuse other kinds. Every
// target must get the answers it gets without one (also one reached
// through a link before its last name, which a metadata query of the path
// would follow); a regular file is read from what the guard opened, and
// nothing else is kept (not a protected file, not a write's temporary
// file), nor left open.
TEST_F(HandleTest, ReadWhoseLookupIsTheOpenAnswersAsBefore) {
  ASSERT_EQ(::mkfifo(path_text(root_ / "fifo").c_str(), 0600), 0);
  const std::string temp_name = ".velk-" + std::string(32, 'a') + ".tmp";  // a store's atomic write
  test::write_all(root_ / "dir" / temp_name, "half");
  test::write_all(root_ / "secret.txt", "protected");
  fs::create_symlink(root_ / "dir" / "file.txt", root_ / "link-in");
  fs::create_symlink(tmp_ / "outside" / "secret.txt", root_ / "link-out");
  fs::create_directory_symlink(root_ / "dir", root_ / "dir-in");
  fs::create_directory_symlink(tmp_ / "outside", root_ / "dir-out");
  const ProtectedList protected_paths{root_ / "secret.txt"};
  auto open_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  // The guard's answer and the read's open, as text.
  auto read_answer = [&](std::string_view relative, bool remove_after_check) {
    auto t = check_target_path(roots_, root_, protected_paths, "r", relative);
    if (!t) return "refused: " + path_refusal_string(t.error());
    const std::string kind = !t->found_kind                              ? "none"
                             : *t->found_kind == platform::FileKind::file ? "file"
                             : *t->found_kind == platform::FileKind::directory ? "folder"
                                                                               : "other";
    if (remove_after_check) fs::remove(t->canonical_target);
    auto h = open_file_for_read(*t);
    if (!h) return kind + ", " + h.error().message();
    EXPECT_TRUE(path_starts_with_exact(final_path(*h), root_)) << relative;
    return kind + ", read " + read_fd(*h);
  };
  ASSERT_TRUE(check("dir"));  // the thread's mount table is open from here on
  const std::size_t before = open_descriptors();
  const std::string temp = "dir/" + temp_name;
  for (std::string_view relative : std::initializer_list<std::string_view>{
           "dir/file.txt", "dir", "", "dir/none", "none/deeper", "fifo", temp, "secret.txt", "link-in", "link-out",
           "dir/file.txt/x", "dir-in/file.txt", "dir-out/secret.txt", "dir-in/none"}) {
    const std::string without = read_answer(relative, false);
    ReadOpening opening;
    EXPECT_EQ(read_answer(relative, false), without) << relative;
    auto again = check_target_path(roots_, root_, protected_paths, "r", relative);
    // Only the readable regular file is opened by the check (and so kept).
    const bool opened = relative == "dir/file.txt";
    if (again) {
      EXPECT_EQ(opening.take(again->canonical_target).has_value(), opened) << relative;
    }
  }
  EXPECT_EQ(open_descriptors(), before);

  // The file the read gets is the one the guard's open found.
  {
    ReadOpening opening;
    EXPECT_EQ(read_answer("dir/file.txt", true), "file, read inside");
  }
  {
    // A file the read does not take is closed with the scope.
    ReadOpening opening;
    test::write_all(root_ / "dir" / "file.txt", "inside");
    ASSERT_TRUE(check("dir/file.txt"));
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(HandleTest, FolderChainCreatesWhatIsMissing) {
  auto chain = open_below_root(checked(""), fs::path("dir") / "new" / "deeper");
  ASSERT_TRUE(chain) << chain.error().message();
  ASSERT_EQ(chain->size(), 4u);
  EXPECT_EQ(final_path(chain->back()), root_ / "dir" / "new" / "deeper");
  EXPECT_TRUE(fs::is_directory(root_ / "dir" / "new" / "deeper"));

  EXPECT_EQ(open_below_root(checked(""), "dir/file.txt/x").error().kind,
            HandleErrorKind::not_a_directory);
  EXPECT_EQ(open_below_root(checked(""), "dir/../x").error().kind, HandleErrorKind::escapes_root);
  fs::create_directory_symlink(tmp_ / "outside", root_ / "dir" / "out");
  EXPECT_EQ(open_below_root(checked(""), "dir/out/x").error().kind, HandleErrorKind::escapes_root);
  EXPECT_FALSE(fs::exists(tmp_ / "outside" / "x"));
}

TEST_F(HandleTest, TwoWritersCreatingTheSameChainBothSucceed) {
  const ResolvedTarget t = checked("");
  for (int round = 0; round < 20; ++round) {
    const fs::path rel = fs::path("race" + std::to_string(round)) / "a" / "b";
    HandleResult<std::vector<FileHandle>> results[2] = {std::unexpected(HandleError{}),
                                                        std::unexpected(HandleError{})};
    std::thread a([&] { results[0] = open_below_root(t, rel); });
    std::thread b([&] { results[1] = open_below_root(t, rel); });
    a.join();
    b.join();
    for (auto& r : results) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(final_path(r->back()), root_ / rel);
    }
  }
}

TEST_F(HandleTest, CanonicalFolderOpenProvesNoLinks) {
  auto h = open_canonical_folder(root_ / "dir");
  ASSERT_TRUE(h);
  EXPECT_EQ(final_path(*h), root_ / "dir");
  fs::create_directory_symlink(root_ / "dir", tmp_ / "via-link");
  EXPECT_EQ(open_canonical_folder(tmp_ / "via-link").error().kind, HandleErrorKind::escapes_root);
  EXPECT_EQ(open_canonical_folder(tmp_ / "missing").error().kind, HandleErrorKind::not_found);
  EXPECT_EQ(open_canonical_folder(root_ / "dir" / "file.txt").error().kind,
            HandleErrorKind::not_a_directory);
}

TEST(HandleErrors, ClassificationOfSystemErrors) {
  using K = HandleErrorKind;
  struct Case {
    int code;
    K expected;
  } cases[] = {{ENOENT, K::not_found},     {EEXIST, K::already_exists}, {ENOTDIR, K::not_a_directory},
               {EISDIR, K::is_a_directory}, {EBUSY, K::changed},         {ETXTBSY, K::changed},
               {EACCES, K::io},           {EIO, K::io}};
  for (const Case& c : cases) {
    HandleError e = classify_open_error(platform::error_from_code(c.code, "open"));
    EXPECT_EQ(e.kind, c.expected) << c.code;
    EXPECT_EQ(e.error.code, c.code);
  }
}

TEST(HandleErrors, HandlesCloseWhenDropped) {
  test::TempDir tmp;
  int fd;
  {
    auto h = open_path_direct(tmp.path(), platform::kAccessReadAttributes);
    ASSERT_TRUE(h);
    fd = static_cast<int>(h->native());
    FileHandle moved = std::move(*h);
    EXPECT_FALSE(h->valid());
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// Where the open refuses other kinds itself, a device is refused before its
// driver is reached: the terminal device opened by a process that has no
// terminal would fail in the driver ("no such device") instead.
TEST(HandleErrors, RegularOnlyOpenNeverReachesADevice) {
  if (!platform::open_refuses_other_kinds()) GTEST_SKIP() << "this kernel's open cannot refuse other kinds";
  if (::access("/dev/tty", F_OK) != 0) GTEST_SKIP() << "no /dev/tty here";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    auto h = platform::open_without_links("/dev/tty", platform::kAccessGenericRead, CreateOptions::non_directory_file);
    ::_exit(!h && h.error().kind == HandleErrorKind::is_a_directory ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the open reached the device";
}

// A lookup's descriptor waits for the end of the scope in use on its
// thread, nested scopes each for their own; without one it closes at once.
TEST(HandleErrors, LookupsCloseWhenTheirScopeEnds) {
  test::TempDir tmp;
  auto open_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = open_descriptors();
  {
    platform::LookupCloses outer;
    ASSERT_TRUE(platform::lookup_without_links(tmp.path()));
    {
      platform::LookupCloses inner;
      ASSERT_TRUE(platform::lookup_without_links(tmp.path()));
      ASSERT_FALSE(platform::lookup_without_links(tmp.path() / "missing"));
      EXPECT_EQ(open_descriptors(), before + 2);
    }
    EXPECT_EQ(open_descriptors(), before + 1);
  }
  EXPECT_EQ(open_descriptors(), before);
  ASSERT_TRUE(platform::lookup_without_links(tmp.path()));
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace qv
