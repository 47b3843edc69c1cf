// Feeds arbitrary relative paths to the path guard over a temporary tree
// full of links, and opens every accepted target through the handle layer.
// Fails when an accepted target, or anything opened for it, is not at or
// below the canonical root.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/handle.h"
#include "core/files/read_opening.h"
#include "core/files/components.h"
#include "core/files/guard.h"

using namespace qv::files;

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path base;
  fs::path root;
  qv::files::RootMap roots;
  qv::files::ProtectedList protected_paths;
};

Tree* g_tree = nullptr;

[[noreturn]] void fail(const char* what, std::string_view input, const fs::path& p) {
  std::fprintf(stderr, "path guard fuzz: %s\n  input: %.*s\n  path: %s\n", what,
               static_cast<int>(input.size()), input.data(), p.c_str());
  std::abort();
}

void build_tree(Tree& t) {
  char pattern[] = "/tmp/qv-fuzz-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  t.base = fs::canonical(pattern);
  t.root = t.base / "root";
  const fs::path& r = t.root;
  fs::create_directories(r / "a" / "b" / "c");
  fs::create_directories(r / "protected");
  fs::create_directories(t.base / "outside" / "deep");
  std::FILE* f = std::fopen((r / "a" / "f.txt").c_str(), "w");
  if (f) std::fclose(f);
  f = std::fopen((t.base / "outside" / "secret").c_str(), "w");
  if (f) std::fclose(f);
  // Links out, links back in, relative and absolute, dangling and looping.
  fs::create_directory_symlink(t.base / "outside", r / "a" / "out");
  fs::create_symlink(t.base / "outside" / "secret", r / "a" / "outfile");
  fs::create_directory_symlink("../../outside", r / "a" / "b" / "rel-out");
  fs::create_directory_symlink(r / "a" / "b", r / "a" / "in");
  fs::create_symlink("f.txt", r / "a" / "infile");
  fs::create_directory_symlink("..", r / "a" / "up");
  fs::create_directory_symlink("/", r / "abs");
  fs::create_directory_symlink("/proc/self/root", r / "proc");
  fs::create_symlink(t.base / "nowhere", r / "dangling");
  fs::create_symlink("loop", r / "loop");
  ::mkfifo((r / "a" / "fifo").c_str(), 0600);
  t.roots["r"] = r;
  t.protected_paths = {r / "protected"};
}

void must_be_inside(const qv::files::FileHandle& h, std::string_view input) {
  auto final_path = qv::platform::handle_final_path(h);
  if (!final_path) return;
  if (!qv::files::path_starts_with_exact(*final_path, g_tree->root))
    fail("opened outside the root", input, *final_path);
}

void open_everything(const qv::files::ResolvedTarget& t, std::string_view input) {
  if (!qv::files::path_starts_with_exact(t.canonical_target, t.canonical_root))
    fail("accepted target outside the root", input, t.canonical_target);
  if (auto h = qv::files::open_file_for_read(t)) must_be_inside(*h, input);
  if (auto h = qv::files::open_folder_for_list(t)) must_be_inside(*h, input);
  if (auto root = qv::files::walk_path_components(t, 0)) {
    must_be_inside(*root, input);
    auto rel = qv::files::relative_part(t);
    if (rel && !rel->empty()) {
      auto h = qv::files::open_relative(*root, *rel, qv::platform::kAccessReadAttributes,
                                 qv::files::Disposition::open_existing, qv::files::CreateOptions::directory_file,
                                 qv::platform::kShareRead);
      if (h) must_be_inside(*h, input);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_tree = new Tree;
  build_tree(*g_tree);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_tree->base, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The pure splitter sees every input, whatever its form.
  (void)qv::files::path_components(input, qv::files::PathStyle::windows);
  (void)qv::files::path_components(input, qv::files::PathStyle::posix);

  auto checked = qv::files::check_target_path(g_tree->roots, g_tree->root, g_tree->protected_paths, "r",
                                       input);
  if (checked) {
    if (!checked->reparse_free) fail("checked target not marked link-free", input, checked->canonical_target);
    if (qv::files::path_starts_with_ignore_case(checked->canonical_target, g_tree->root / "protected"))
      fail("protected target accepted", input, checked->canonical_target);
    open_everything(*checked, input);
  }
  {
    // A read's check may be the read's open: same answer, and what the read
    // then gets lies inside the root.
    qv::files::ReadOpening reading;
    auto read_checked = qv::files::check_target_path(g_tree->roots, g_tree->root, g_tree->protected_paths, "r",
                                                     input);
    if (read_checked.has_value() != checked.has_value() || (!read_checked && read_checked.error() != checked.error()))
      fail("a read's check answered otherwise", input, g_tree->root);
    if (read_checked)
      if (auto h = qv::files::open_file_for_read(*read_checked)) must_be_inside(*h, input);
  }
  // The legacy road resolves without the link walk; its opens must hold too.
  if (auto resolved = qv::files::resolve_under_root(g_tree->roots, "r", input))
    open_everything(*resolved, input);
  return 0;
}
