#include "platform/socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/files/handle.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

// The kernel's copy sends the asked range from the file, leaves the file's
// position alone, reports a full socket as a wait and a range past the end
// as zero bytes.
TEST(SendFilePart, SendsTheRangeAndReportsAFullSocket) {
  test::TempDir dir;
  std::string content;
  for (int i = 0; content.size() < 300'000; ++i) content += std::to_string(i) + ",";
  test::write_all(dir.path() / "f", content);
  FileHandle file(::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  FileHandle ours(pair[0]), theirs(pair[1]);
  const auto s = static_cast<NativeSocket>(ours.native());

  auto sent = send_file_part(s, file, 10, 100);
  ASSERT_TRUE(sent && *sent);
  ASSERT_EQ(**sent, 100u);
  std::string got(100, '\0');
  ASSERT_EQ(::read(pair[1], got.data(), got.size()), 100);
  EXPECT_EQ(got, content.substr(10, 100));
  EXPECT_EQ(::lseek(static_cast<int>(file.native()), 0, SEEK_CUR), 0) << "the file's position moved";

  // Nobody reads the other end: the socket fills and asks for a wait.
  std::uint64_t offset = 0;
  bool waited = false;
  for (int i = 0; i < 1000 && !waited; ++i) {
    auto part = send_file_part(s, file, offset % content.size(), content.size() - offset % content.size());
    ASSERT_TRUE(part) << part.error().message();
    if (!*part) waited = true;
    else offset += **part;
  }
  EXPECT_TRUE(waited) << "a full socket was not reported";

  int fresh[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fresh), 0);
  FileHandle fresh_ours(fresh[0]), fresh_theirs(fresh[1]);
  auto past = send_file_part(static_cast<NativeSocket>(fresh[0]), file, content.size() + 5, 10);
  ASSERT_TRUE(past && *past);
  EXPECT_EQ(**past, 0u) << "a range past the end sends nothing";
}

}  // namespace
}  // namespace qv::platform
