// A command for the jobs that scripts/wine-program-test runs through
// /agent/v1/exec: one action given by its arguments.
//   job exit N      ends with exit code N (259 included)
//   job print N     writes N bytes of "x" to standard output, then ends with 0
//   job sleep MS    sleeps MS milliseconds, then ends with 0
//   job oem         writes "Grüße, señor" in the console's output code page
//                   (not UTF-8), and the code pages it saw to standard
//                   error, then ends with 0
//   job spawn       starts "job sleep 120000" (which stays in the job),
//                   writes "child <pid>" and ends with 0 at once
//   job alive PID   writes "running" or "gone" for process PID (Wine's
//                   tasklist lists nothing)
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void write_out(const std::string& bytes) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring action = argv[1];
  const long value = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 0;
  if (action == L"exit") return static_cast<int>(value);
  if (action == L"print") {
    write_out(std::string(static_cast<std::size_t>(value), 'x'));
    return 0;
  }
  if (action == L"sleep") {
    Sleep(static_cast<DWORD>(value));
    return 0;
  }
  if (action == L"oem") {
    const std::wstring text = L"Gr\u00fc\u00dfe, se\u00f1or";
    UINT cp = GetConsoleOutputCP();
    if (cp == 0) cp = GetOEMCP();
    const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    write_out(bytes);
    const std::string pages = "console " + std::to_string(GetConsoleOutputCP()) + ", OEM " +
                              std::to_string(GetOEMCP()) + ", ANSI " + std::to_string(GetACP());
    DWORD wrote = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), pages.data(), static_cast<DWORD>(pages.size()), &wrote, nullptr);
    return 0;
  }
  if (action == L"alive") {
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(value));
    const bool running = p && WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
    if (p) CloseHandle(p);
    write_out(running ? "running" : "gone");
    return 0;
  }
  if (action == L"spawn") {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = std::wstring(L"\"") + self + L"\" sleep 120000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    write_out("child " + std::to_string(pi.dwProcessId));
    return 0;
  }
  return 2;
}
