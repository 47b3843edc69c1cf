// The path guard and the handle opens of one file request, on a real tree
// whose root lies a few folders deep (as a home folder does):
//
//   BM_CheckExistingFile    check_target_path of an existing 4 KiB file
//   BM_CheckMissingFile     check_target_path of a file not there yet (a write)
//   BM_ReadFile             check, open_file_for_read, version, read, version
//                           again: the file work of one raw read
//   BM_ReadFileAsTheRead    the same as the read endpoint does it: under a
//                           ReadOpening (the check's lookup is the open
//                           where the system allows) with the open's version
//   BM_ListFolder           check and open_folder_for_list of a sub-folder
//   BM_OpenBelowRoot        check and open_below_root of the parent folder
//                           (the first step of a write)
//
// Syscalls per request: run one benchmark under `strace -c -f` with a fixed
// count (--benchmark_filter=BM_ReadFile --benchmark_min_time=20000x) and
// divide by it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/files/guard.h"
#include "core/files/handle.h"
#include "core/files/read_opening.h"
#include "platform/handle_io.h"

using namespace qv::files;

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path base;
  fs::path root;
  qv::files::RootMap roots;
  qv::files::ProtectedList protected_paths;

  Tree() {
    char pattern[] = "/tmp/qv-guard-bench-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    base = fs::canonical(pattern);
    root = base / "home" / "user" / "files";
    fs::create_directories(root / "docs" / "notes");
    std::ofstream(root / "docs" / "r4k.txt") << std::string(4096, 'x');
    roots["files"] = root;
    // Protected entries as the access runtime holds them: none of them
    // holds the root.
    for (const char* p : {".ssh", ".gnupg", ".config/quorvane", ".local/share/keyrings", ".aws"})
      protected_paths.push_back(base / "home" / "user" / p);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

const Tree& tree() {
  static Tree t;
  return t;
}

qv::files::ResolvedTarget check(std::string_view relative, benchmark::State& state) {
  const Tree& t = tree();
  auto r = qv::files::check_target_path(t.roots, t.root, t.protected_paths, "files", relative);
  if (!r) state.SkipWithError("the guard refused the target");
  return r.value_or(qv::files::ResolvedTarget{});
}

void BM_CheckExistingFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(check("docs/r4k.txt", state));
}
BENCHMARK(BM_CheckExistingFile);

void BM_CheckMissingFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(check("docs/notes/new.txt", state));
}
BENCHMARK(BM_CheckMissingFile);

void BM_ReadFile(benchmark::State& state) {
  for (auto _ : state) {
    auto file = qv::files::open_file_for_read(check("docs/r4k.txt", state));
    if (!file) {
      state.SkipWithError("open failed");
      break;
    }
    auto version = qv::platform::query_file_version(*file, qv::platform::VersionQuery::with_read_end);
    auto bytes = qv::platform::read_file_range(*file, 0, version->size, 1 << 20, version->ends_at_size);
    auto again = qv::platform::query_file_version(*file);
    if (!bytes || bytes->size() != 4096 || !again) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_ReadFile);

void BM_ReadFileAsTheRead(benchmark::State& state) {
  for (auto _ : state) {
    qv::files::ReadOpening opening;
    std::optional<qv::platform::FileVersion> version;
    auto file = qv::files::open_file_for_read(check("docs/r4k.txt", state), &version);
    if (!file || !version) {
      state.SkipWithError("open failed");
      break;
    }
    auto bytes = qv::platform::read_file_range(*file, 0, version->size, 1 << 20, version->ends_at_size);
    auto again = qv::platform::query_file_version(*file);
    if (!bytes || bytes->size() != 4096 || !again) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_ReadFileAsTheRead);

void BM_ListFolder(benchmark::State& state) {
  for (auto _ : state) {
    auto dir = qv::files::open_folder_for_list(check("docs", state));
    if (!dir) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_ListFolder);

void BM_OpenBelowRoot(benchmark::State& state) {
  for (auto _ : state) {
    auto chain = qv::files::open_below_root(check("docs/notes/new.txt", state), fs::path("docs") / "notes");
    if (!chain) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_OpenBelowRoot);

}  // namespace

BENCHMARK_MAIN();
