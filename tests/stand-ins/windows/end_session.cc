// Stand-in for the end of the session as Windows delivers it to a
// program: WM_QUERYENDSESSION, then WM_ENDSESSION saying the session ends,
// sent to each top-level window of the processes whose image is <name>
// (quorvane.exe, say); a program may be
// ended as soon as it has answered. Then whether anything still accepts
// connections on 127.0.0.1:<port>, asked at once. Prints one line of JSON:
//   {"windows": <windows reached>, "serving": <true|false>}
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

struct Found {
  std::vector<DWORD> pids;
  std::vector<HWND> windows;
};

std::vector<DWORD> processes_named(const wchar_t* name) {
  std::vector<DWORD> out;
  HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (all == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(all, &e); more; more = Process32NextW(all, &e))
    if (_wcsicmp(e.szExeFile, name) == 0) out.push_back(e.th32ProcessID);
  CloseHandle(all);
  return out;
}

BOOL CALLBACK collect(HWND window, LPARAM data) {
  auto* found = reinterpret_cast<Found*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  for (DWORD pid : found->pids)
    if (owner == pid) found->windows.push_back(window);
  return TRUE;
}

bool serving(unsigned short port) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return up;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  Found found;
  found.pids = processes_named(argv[1]);
  EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
  int reached = 0;
  for (HWND w : found.windows) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &answer)) continue;
    if (SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &answer)) ++reached;
  }
  const bool up = serving(static_cast<unsigned short>(std::wcstoul(argv[2], nullptr, 10)));
  std::printf("{\"windows\":%d,\"serving\":%s}\n", reached, up ? "true" : "false");
  return 0;
}
