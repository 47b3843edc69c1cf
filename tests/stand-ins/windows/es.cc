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

#include "standin_common.h"

using standin::env;
using standin::wide;

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> args = standin::arguments(argc, argv);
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
