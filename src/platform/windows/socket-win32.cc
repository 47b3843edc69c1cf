#include "platform/socket.h"

#include <winsock2.h>
#include <windows.h>

namespace qv::platform {

namespace {

SysError wsa_error(const char* what) { return error_from_code(::WSAGetLastError(), what); }

}  // namespace

std::expected<NativeSocket, SysError> open_tcp_v4_socket() {
  // Asio runs its own WSAStartup before any socket is used; one of ours
  // keeps the library loaded for this call too.
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::unexpected(wsa_error("WSAStartup"));
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  const int err = ::WSAGetLastError();
  ::WSACleanup();
  if (s == INVALID_SOCKET) return std::unexpected(error_from_code(err, "socket"));
  return static_cast<NativeSocket>(s);
}

std::expected<std::optional<NativeSocket>, SysError> accept_connection(NativeSocket listener) {
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAEINTR) return std::optional<NativeSocket>{};
    return std::unexpected(error_from_code(err, "accept"));
  }
  // Handles are inherited only when marked so and a child is created with
  // inheritance; clear the mark before anyone can start a child with it.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return std::optional<NativeSocket>(static_cast<NativeSocket>(s));
}

void forbid_inheritance(NativeSocket s) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

void close_socket(NativeSocket s) { ::closesocket(static_cast<SOCKET>(s)); }

void stop_listening(NativeSocket) {}

bool is_inheritable(NativeSocket s) {
  DWORD flags = 0;
  if (!::GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags)) return false;
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

std::expected<std::optional<std::size_t>, SysError> send_file_part(NativeSocket, const FileHandle&, std::uint64_t,
                                                                   std::size_t) {
  return std::unexpected(error_from_code(ERROR_NOT_SUPPORTED, "send_file_part"));
}

}  // namespace qv::platform
