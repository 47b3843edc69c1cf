// Stand-in for Everything's command-line client es.exe in Windows tests,
// the mingw twin of tests/stand-ins/es. Each run appends its arguments, as
// one JSON array per line, to the file named by QV_ES_LOG; what it answers
// comes from the JSON file named by QV_ES_STATE (missing: an empty answer
// with exit code 0):
//   {"exit_code": 0,          0 ok, 8 database not loaded, 9 no results
//    "rows": ["C:\\a.txt"],   written as [{"filename": row, "size": 1}]
//    "raw_export": "...",     written to the export file instead of rows
//    "bom": true,             prefix the export with a byte-order mark
//    "hang": true}            set the event QV_ES_STARTED, then wait to be killed
// "-exit" (stopping an instance) closes the window of the instance named by
// "-instance", as the client asks the engine to exit, and exits 0 at once.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::wstring wide(const std::string& s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  if (const std::wstring log = env(L"QV_ES_LOG"); !log.empty()) {
    std::ofstream out(log.c_str(), std::ios::app | std::ios::binary);
    out << nlohmann::json(args).dump() << "\n";
  }
  for (const auto& a : args) {
    if (a != "-exit") continue;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "-instance") continue;
      const std::wstring cls = L"EVERYTHING_TASKBAR_NOTIFICATION_(" + wide(args[i + 1]) + L")";
      if (HWND w = ::FindWindowW(cls.c_str(), nullptr)) ::PostMessageW(w, WM_CLOSE, 0, 0);
    }
    return 0;
  }

  nlohmann::json state = nlohmann::json::object();
  if (const std::wstring path = env(L"QV_ES_STATE"); !path.empty()) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      state = nlohmann::json::parse(text.str(), nullptr, false);
      if (state.is_discarded()) return 70;
    }
  }
  if (state.value("hang", false)) {
    HANDLE e = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, env(L"QV_ES_STARTED").c_str());
    if (e) ::SetEvent(e);
    ::Sleep(INFINITE);
  }
  const int code = state.value("exit_code", 0);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-export-json" || code != 0) continue;
    std::string data;
    if (state.contains("raw_export")) {
      data = state["raw_export"].get<std::string>();
    } else {
      nlohmann::json rows = nlohmann::json::array();
      for (const auto& r : state.value("rows", std::vector<std::string>{})) rows.push_back({{"filename", r}, {"size", 1}});
      data = rows.dump();
    }
    if (state.value("bom", false)) data = "\xEF\xBB\xBF" + data;
    std::ofstream out(wide(args[i + 1]).c_str(), std::ios::binary);
    out << data;
  }
  return code;
}
