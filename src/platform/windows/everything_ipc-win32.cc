// The message interface: the engine's hidden window answers WM_USER 401
// (is the database loaded?) and takes queries as WM_COPYDATA; the reply
// arrives as a sent WM_COPYDATA to a message-only window of the querying
// thread, which dispatches it while it waits.
#include <windows.h>

#include <mutex>

#include "platform/everything_ipc.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

namespace {

constexpr wchar_t kReplyClass[] = L"VelkEverythingIpc";
constexpr UINT kIsDbLoaded = 401;

enum class SlotState { idle, waiting, answered };

// One per thread: the query this thread waits for and its answer.
struct ReplySlot {
  SlotState state = SlotState::idle;
  std::uint32_t id = 0;
  std::vector<std::filesystem::path> rows;
};

// Made on a thread's first query and kept to its end. Reached through a
// plain pointer: the runtime frees a thread's thread_local storage before
// it runs the destructors of the objects in it, so an ending thread would
// destroy a vector that is no longer there.
thread_local ReplySlot* t_slot_ptr = nullptr;
ReplySlot& this_threads_slot() {
  if (!t_slot_ptr) t_slot_ptr = new ReplySlot;
  return *t_slot_ptr;
}

std::atomic<std::uint32_t> g_reply_ids{0};

LRESULT CALLBACK everything_ipc_wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_COPYDATA) return ::DefWindowProcW(hwnd, msg, wp, lp);
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  if (!cds || !cds->lpData || cds->cbData < 20 || cds->cbData > kMaxEverythingReplyBytes) return 0;
  ReplySlot& t_slot = this_threads_slot();
  if (t_slot.state != SlotState::waiting) return 0;
  if (cds->dwData != t_slot.id) return 0;  // another query's reply: keep waiting
  auto rows = decode_everything_reply(std::string_view(static_cast<const char*>(cds->lpData), cds->cbData));
  if (!rows) return 0;  // an invalid reply: keep waiting
  t_slot.rows.clear();
  for (const auto& r : *rows) t_slot.rows.emplace_back(std::wstring(r.begin(), r.end()));
  t_slot.state = SlotState::answered;
  return TRUE;
}

// The thread's reply window, created on first use; the system destroys it
// with the thread (nothing to destroy here: see the reply slot).
struct ReplyWindow {
  HWND hwnd = nullptr;
  bool tried = false;
};

thread_local ReplyWindow t_window;

HWND everything_ipc_window() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = everything_ipc_wndproc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kReplyClass;
    ::RegisterClassExW(&wc);
  });
  if (!t_window.tried) {
    t_window.tried = true;
    t_window.hwnd = ::CreateWindowExW(0, kReplyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      ::GetModuleHandleW(nullptr), nullptr);
  }
  return t_window.hwnd;
}

UINT ms_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<UINT>(left.count());
}

}  // namespace

EverythingBatch everything_ipc_batch(const std::optional<std::string>& instance_name,
                                     std::string_view search_text_utf8, std::uint32_t offset,
                                     std::uint32_t max_rows, std::chrono::steady_clock::time_point deadline,
                                     const std::atomic<bool>* cancel) {
  EverythingBatch out;
  std::wstring cls = L"EVERYTHING_TASKBAR_NOTIFICATION";
  if (instance_name) cls += L"_(" + to_wide(*instance_name) + L")";
  HWND engine = ::FindWindowW(cls.c_str(), nullptr);
  if (!engine) return out;

  UINT left = ms_left(deadline);
  if (left == 0) return out;
  DWORD_PTR loaded = 0;
  if (!::SendMessageTimeoutW(engine, WM_USER, kIsDbLoaded, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, left,
                             &loaded))
    return out;
  if (loaded == 0) {
    out.status = EverythingBatchStatus::not_loaded;
    return out;
  }

  HWND reply = everything_ipc_window();
  if (!reply) return out;
  const std::wstring wide = to_wide(search_text_utf8);
  const std::u16string text(wide.begin(), wide.end());
  const std::uint32_t id = ++g_reply_ids;
  std::string record = encode_everything_query(
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(reply) & 0xFFFFFFFFu), id, offset, max_rows, text);
  ReplySlot& t_slot = this_threads_slot();
  t_slot = ReplySlot{SlotState::waiting, id, {}};
  COPYDATASTRUCT cds{};
  cds.dwData = kEverythingQueryKind;
  cds.cbData = static_cast<DWORD>(record.size());
  cds.lpData = record.data();
  DWORD_PTR accepted = 0;
  left = ms_left(deadline);
  if (left == 0 ||
      !::SendMessageTimeoutW(engine, WM_COPYDATA, reinterpret_cast<WPARAM>(reply), reinterpret_cast<LPARAM>(&cds),
                             SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, left, &accepted) ||
      accepted == 0) {
    t_slot = ReplySlot{};
    return out;
  }
  while (!(cancel && cancel->load()) && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    while (::PeekMessageW(&msg, reply, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (t_slot.state == SlotState::answered) {
      out.status = EverythingBatchStatus::answered;
      out.rows = std::move(t_slot.rows);
      t_slot = ReplySlot{};
      return out;
    }
    const UINT wait = std::min<UINT>(10, ms_left(deadline));
    ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_SENDMESSAGE | QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  t_slot = ReplySlot{};
  return out;
}

}  // namespace qv::platform
