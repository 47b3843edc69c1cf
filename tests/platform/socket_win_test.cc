/*
 * Sends ranges of a file over a loopback TCP connection with start_file_send and compares what the
 * other end receives with the same slice of the content. Each send is waited for before its bytes
 * are read, so one thread drives both ends.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/handle.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

// Two ends of a loopback TCP connection.
struct SocketPair {
  SOCKET ours = INVALID_SOCKET, theirs = INVALID_SOCKET;
  SocketPair() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0, so bind picks a free one; getsockname writes it back into `at` for connect
    // to use.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof at;
    ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    // The listen backlog completes the connection, so connect returns before accept is called.
    ours = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::connect(ours, reinterpret_cast<sockaddr*>(&at), sizeof at);
    theirs = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
  }
  ~SocketPair() {
    ::closesocket(ours);
    ::closesocket(theirs);
    ::WSACleanup();
  }
  // TCP may deliver the bytes in pieces, so this reads until n have come. It blocks while they are
  // missing; a closed or failed connection gives a shorter string.
  std::string receive(std::size_t n) {
    std::string got(n, '\0');
    std::size_t have = 0;
    while (have < n) {
      const int r = ::recv(theirs, got.data() + have, static_cast<int>(n - have), 0);
      if (r <= 0) break;
      have += static_cast<std::size_t>(r);
    }
    got.resize(have);
    return got;
  }
};

// One send to its completion: the count sent, or none when it failed.
std::optional<DWORD> send_whole(const SocketPair& pair, const FileHandle& file, std::uint64_t offset,
                                std::size_t count) {
  OVERLAPPED overlapped{};
  // A manual-reset event, unsignalled at first. The waiting call below keeps `overlapped` alive
  // until a started send ends.
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::optional<DWORD> sent;
  if (start_file_send(static_cast<NativeSocket>(pair.ours), file, offset, count, &overlapped)) {
    DWORD n = 0, flags = 0;
    if (::WSAGetOverlappedResult(pair.ours, &overlapped, &n, TRUE, &flags)) sent = n;
  }
  ::CloseHandle(overlapped.hEvent);
  return sent;
}

// TransmitFile sends the asked range from the offset the OVERLAPPED
// carries, with the file opened for plain (not overlapped) reads, and a
// range that passes the end sends what there is.
TEST(StartFileSend, SendsTheRangeFromItsOffsetAndStopsAtTheFilesEnd) {
  test::TempDir dir;
  std::string content;
  // Counting text (0,1,2,...) makes slices differ by position, so a wrong offset shows.
  for (int i = 0; content.size() < 300'000; ++i) content += std::to_string(i) + ",";
  test::write_all(dir / "f", content);
  auto file = open_by_path(dir / "f", kAccessGenericRead, kShareRead | kShareWrite);
  ASSERT_TRUE(file);
  SocketPair pair;

  EXPECT_EQ(send_whole(pair, *file, 10, 100), 100u);
  EXPECT_EQ(pair.receive(100), content.substr(10, 100));
  // Jumping from byte 110 to 200,001 shows that the offset given counts, not where the last send
  // ended.
  EXPECT_EQ(send_whole(pair, *file, 200'001, 50'000), 50'000u);
  EXPECT_EQ(pair.receive(50'000), content.substr(200'001, 50'000));

  const std::size_t n = content.size();
  EXPECT_EQ(send_whole(pair, *file, n - 30, 1000), 30u) << "a range past the end";
  EXPECT_EQ(pair.receive(30), content.substr(n - 30));
  EXPECT_EQ(send_whole(pair, *file, n, 10), 0u) << "a range at the end";
  // TransmitFile takes a count of 0 as the whole file, so it must be refused beforehand.
  EXPECT_FALSE(start_file_send(static_cast<NativeSocket>(pair.ours), *file, 0, 0, nullptr)) << "a count of 0";
}

}  // namespace
}  // namespace qv::platform
