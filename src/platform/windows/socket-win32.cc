#include "platform/socket.h"

#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>

#include <atomic>

namespace qv::platform {

namespace {

SysError wsa_error(const char* what) { return error_from_code(::WSAGetLastError(), what); }

// TransmitFile is a Winsock extension reached through the provider's
// function table. Every socket here is TCP over IPv4 from the one base
// provider, so the first successful lookup serves them all.
LPFN_TRANSMITFILE transmit_file_function(SOCKET s) {
  static std::atomic<LPFN_TRANSMITFILE> known{nullptr};
  if (LPFN_TRANSMITFILE f = known.load(std::memory_order_acquire)) return f;
  GUID id = WSAID_TRANSMITFILE;
  LPFN_TRANSMITFILE f = nullptr;
  DWORD got = 0;
  if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &f, sizeof f, &got, nullptr, nullptr) != 0)
    return nullptr;
  known.store(f, std::memory_order_release);
  return f;
}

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

std::expected<void, SysError> start_file_send(NativeSocket s, const FileHandle& file, std::uint64_t offset,
                                              std::size_t count, OVERLAPPED* overlapped) {
  // TransmitFile reads a count of 0 as "the whole file", and takes at most
  // 2^31 - 2 bytes at once.
  if (count == 0 || count > 0x7FFF'FFFEu) return std::unexpected(error_from_code(ERROR_INVALID_PARAMETER, "TransmitFile"));
  LPFN_TRANSMITFILE transmit = transmit_file_function(static_cast<SOCKET>(s));
  if (!transmit) return std::unexpected(wsa_error("TransmitFile"));
  overlapped->Offset = static_cast<DWORD>(offset);
  overlapped->OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (transmit(static_cast<SOCKET>(s), reinterpret_cast<HANDLE>(file.native()), static_cast<DWORD>(count), 0,
               overlapped, nullptr, 0))
    return {};  // done at once: the completion is queued all the same
  const int err = ::WSAGetLastError();
  if (err == WSA_IO_PENDING) return {};
  return std::unexpected(error_from_code(err, "TransmitFile"));
}

}  // namespace qv::platform
