// Stand-in for a program that another one starts with arguments, such as
// the update installer: writes the arguments it got (UTF-8, each ended by
// a zero byte) to the file named by QV_RECORDED_ARGS, then sets the named
// event QV_RECORDED_EVENT so that the test waits on it, never on time.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t out_path[32768], event_name[256];
  if (!::GetEnvironmentVariableW(L"QV_RECORDED_ARGS", out_path, 32768) ||
      !::GetEnvironmentVariableW(L"QV_RECORDED_EVENT", event_name, 256))
    return 2;
  std::string text;
  for (int i = 1; i < argc; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n), '\0');  // n counts the zero
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    text += arg;
  }
  HANDLE f = ::CreateFileW(out_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(f);
  if (!ok) return 4;
  HANDLE e = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name);
  if (!e) return 5;
  ::SetEvent(e);
  ::CloseHandle(e);
  return 0;
}
