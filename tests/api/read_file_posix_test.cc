#include "core/api/read_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files/handle.h"
#include "support/scoped_env.h"

namespace qv::api {
namespace {

namespace fs = std::filesystem;

struct Opened {
  platform::FileHandle file;
  std::optional<platform::FileVersion> version;
};

Opened open_in(const fs::path& root, const std::string& name) {
  files::ResolvedTarget t;
  t.canonical_root = t.root_path = root;
  t.relative_path = name;
  t.canonical_target = root / name;
  t.reparse_free = true;
  Opened o;
  auto h = files::open_file_for_read(t, &o.version);
  EXPECT_TRUE(h) << (h ? "" : h.error().message());
  if (h) o.file = std::move(*h);
  return o;
}

ReadAnswer read_raw(Opened o, const std::string& name) {
  ReadRequest req;
  req.path = name;
  req.raw = true;
  return read_opened_file(std::move(o.file), req, http::ApiSurface::agent, ReadCaps{}, o.version);
}

// A read whose file system ends reads at the size (memory, local disks)
// stops once it has the file's size, with no read to find the end; a
// file that grows meanwhile is still answered as changed. Where a size is
// not the length (a pseudo file reports 0), the read goes on to the end.
TEST(ReadEnd, EndsAtTheSizeOnlyWhereTheFileSystemSaysSo) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no memory file system at /dev/shm";
  // A folder of its own there, removed at the end.
  struct ShmDir {
    fs::path path = "/dev/shm/qv-read-end-" + std::to_string(::getpid());
    ShmDir() { fs::create_directories(path); }
    ~ShmDir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
  } dir;
  test::write_all(dir / "f.txt", "0123456789");

  Opened local = open_in(dir.path, "f.txt");
  ASSERT_TRUE(local.version);
  EXPECT_TRUE(local.version->ends_at_size);
  auto whole = read_raw(std::move(local), "f.txt");
  ASSERT_TRUE(whole.raw);
  EXPECT_EQ(whole.raw->bytes, "0123456789");

  Opened growing = open_in(dir.path, "f.txt");
  {
    std::ofstream out(dir / "f.txt", std::ios::app | std::ios::binary);
    out << "more";
  }
  auto changed = read_raw(std::move(growing), "f.txt");
  EXPECT_EQ(changed.status, 409u) << "the version check sees the growth the skipped end read would have";
  EXPECT_EQ(changed.body["total_size"], 14);

  const fs::path proc = "/proc/" + std::to_string(::getpid());
  Opened pseudo = open_in(proc, "status");
  ASSERT_TRUE(pseudo.version);
  EXPECT_FALSE(pseudo.version->ends_at_size);
  EXPECT_EQ(pseudo.version->size, 0u) << "a pseudo file's size is not its length";
  auto status = read_raw(std::move(pseudo), "status");
  ASSERT_TRUE(status.raw);
  EXPECT_NE(status.raw->bytes.find("Pid:"), std::string::npos) << "the read went past the size to the end";
}

}  // namespace
}  // namespace qv::api
