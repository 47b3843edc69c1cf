// Stand-in for an installed Windows service (the Everything service in the
// back end's tests): run by the service manager under any name, it reports
// itself running, sets the event named by its first argument, and stops
// when the manager asks.
#include <windows.h>

#include <string>

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
HANDLE g_stop = nullptr;
SERVICE_STATUS g_status{};

void report(DWORD state) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  ::SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  if (code == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING);
    ::SetEvent(g_stop);
  }
  return NO_ERROR;
}

void WINAPI service_main(DWORD argc, wchar_t** argv) {
  g_handle = ::RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", control, nullptr);
  if (!g_handle) return;
  g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  report(SERVICE_RUNNING);
  if (argc > 1) {
    if (HANDLE running = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1])) {
      ::SetEvent(running);
      ::CloseHandle(running);
    }
  }
  ::WaitForSingleObject(g_stop, INFINITE);
  report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
  wchar_t name[] = L"";
  const SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
