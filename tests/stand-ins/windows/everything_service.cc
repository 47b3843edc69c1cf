// Stand-in for the Everything engine's system service: registered in a Wine
// prefix under the service name "Everything" (sc create), it reports
// itself running to the service control manager and stays so until it is
// told to stop. It indexes nothing; the program only asks whether it runs.
#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_event = nullptr;

void report(DWORD state) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  ::SetServiceStatus(status_handle, &s);
}

DWORD WINAPI on_control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING);
    ::SetEvent(stop_event);
  }
  return NO_ERROR;
}

void WINAPI service_main(DWORD, wchar_t**) {
  status_handle = ::RegisterServiceCtrlHandlerExW(L"Everything", on_control, nullptr);
  if (!status_handle) return;
  stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  report(SERVICE_RUNNING);
  ::WaitForSingleObject(stop_event, INFINITE);
  report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
  wchar_t name[] = L"Everything";
  SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
