// Stand-in for the Everything engine's window-message interface in tests:
// a hidden top-level window of the class the connector looks for, which
// answers "is the database loaded" and query records the way the
// connector's own record format (platform/everything_ipc.h) describes.
//
//   everything_engine_standin.exe <instance or -> <mode> [row ...]
// modes: answer, not_loaded, other_id_first, malformed, silent, refuse.
// Prints "ready" on its standard output once the window exists and runs
// until it is killed.
//
// Built as Everything.exe too, it is started the way the connector starts
// its private instances ("-instance" NAME "-startup" "-config" INI "-db"
// DB): it appends its arguments as one JSON array to the file named by
// QV_EVERYTHING_LOG, takes its mode and rows from the JSON file named by
// QV_EVERYTHING_STATE ({"mode": ..., "rows": [...]}; the mode "exit" ends
// it at once with code 3), sets the event named by QV_EVERYTHING_READY once
// its window exists, and ends with code 0 when the window is closed (the
// es.exe stand-in's "-instance" NAME "-exit" closes it).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_common.h"

namespace {

std::string g_mode;
std::vector<std::wstring> g_rows;

struct Query {
  HWND reply = nullptr;
  std::uint32_t id = 0, offset = 0, max_rows = 0;
};
std::vector<Query> g_pending;

std::uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
void put(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string reply_record(const Query& q, std::uint32_t request_flags, const std::vector<std::wstring>& all) {
  std::vector<std::wstring> rows;
  for (std::size_t i = q.offset; i < all.size() && rows.size() < q.max_rows; ++i) rows.push_back(all[i]);
  std::string out;
  put(out, static_cast<std::uint32_t>(all.size()));
  put(out, static_cast<std::uint32_t>(rows.size()));
  put(out, q.offset);
  put(out, request_flags);
  put(out, 1);
  std::uint32_t at = 20 + 8 * static_cast<std::uint32_t>(rows.size());
  std::string texts;
  for (const auto& r : rows) {
    put(out, 0);
    put(out, at + static_cast<std::uint32_t>(texts.size()));
    put(texts, static_cast<std::uint32_t>(r.size()));
    for (wchar_t c : r) {
      texts += static_cast<char>(c & 0xFF);
      texts += static_cast<char>(c >> 8);
    }
    texts.append(2, '\0');
  }
  return out + texts;
}

void send_reply(const Query& q, std::uint32_t id, std::uint32_t request_flags,
                const std::vector<std::wstring>& rows = g_rows) {
  std::string rec = reply_record(q, request_flags, rows);
  COPYDATASTRUCT cds{id, static_cast<DWORD>(rec.size()), rec.data()};
  DWORD_PTR r = 0;
  ::SendMessageTimeoutW(q.reply, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 2000, &r);
}

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER && wp == 401) return g_mode == "not_loaded" ? 0 : 1;
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (g_mode == "refuse" || cds->dwData != 18 || cds->cbData < 30) return FALSE;
    const auto* d = static_cast<const unsigned char*>(cds->lpData);
    Query q;
    q.reply = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(u32(d)));
    q.id = u32(d + 4);
    q.offset = u32(d + 12);
    q.max_rows = u32(d + 16);
    g_pending.push_back(q);
    ::PostMessageW(hwnd, WM_APP, 0, 0);  // reply after this send has returned, as the engine does
    return TRUE;
  }
  if (msg == WM_APP) {
    for (const Query& q : g_pending) {
      if (g_mode == "silent") continue;
      if (g_mode == "other_id_first") send_reply(q, q.id + 1000, 4, {L"C:\\another query's row"});
      if (g_mode == "malformed") {
        send_reply(q, q.id, 2);  // request flags other than 4
        continue;
      }
      send_reply(q, q.id, 4);
    }
    g_pending.clear();
    return 0;
  }
  if (msg == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// The private instance's start: logged, its mode and rows read.
void start_as_instance(int argc, wchar_t** argv) {
  using standin::env;
  const std::vector<std::string> args = standin::arguments(argc, argv);
  if (const std::wstring log = env(L"QV_EVERYTHING_LOG"); !log.empty()) {
    std::ofstream out(log.c_str(), std::ios::app | std::ios::binary);
    out << nlohmann::json(args).dump() << "\n";
  }
  nlohmann::json state = nlohmann::json::object();
  if (std::ifstream in(env(L"QV_EVERYTHING_STATE").c_str(), std::ios::binary); in) {
    std::stringstream text;
    text << in.rdbuf();
    state = nlohmann::json::parse(text.str(), nullptr, false);
  }
  if (!state.is_object()) state = nlohmann::json::object();
  g_mode = state.value("mode", "answer");
  for (const auto& r : state.value("rows", std::vector<std::string>{})) g_rows.push_back(standin::wide(r));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const bool instance = std::wstring(argv[1]) == L"-instance";
  const std::wstring name = instance ? argv[2] : argv[1];
  std::wstring cls = L"EVERYTHING_TASKBAR_NOTIFICATION";
  if (name != L"-") cls += L"_(" + name + L")";
  if (instance) {
    start_as_instance(argc, argv);
    if (g_mode == "exit") return 3;
  } else {
    for (const wchar_t* c = argv[2]; *c; ++c) g_mode += static_cast<char>(*c);
    for (int i = 3; i < argc; ++i) g_rows.emplace_back(argv[i]);
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  if (!::RegisterClassExW(&wc)) return 3;
  if (!::CreateWindowExW(0, cls.c_str(), L"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr)) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  if (instance) {
    if (HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, standin::env(L"QV_EVERYTHING_READY").c_str())) {
      ::SetEvent(ready);
      ::CloseHandle(ready);
    }
  }
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
  return 0;
}
