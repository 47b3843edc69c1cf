/*
 * Keeps one icon in the notification area and turns clicks on it into calls of the handlers given
 * to create(). A hidden window receives the icon's events; its user data points at the Native
 * state, from which the window procedure picks the handler, opens the menu or adds the icon again.
 * New texts are stored by apply(): the menu reads them when it next opens, while a changed tooltip
 * is sent on at once. The `added` flag tells whether the icon is in place, and remove(), which the
 * destructor also runs, takes down icon, window and image.
 */
#include "app/shell/tray_icon.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "app/shell/win32/tray_native.h"
#include "app/shell/win32/wide.h"

namespace qv::app {

using win32::wide;

namespace {

constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 10;
constexpr wchar_t kWindowClass[] = L"QuorvaneTray";
// The program's icon resource (the resource file's first icon).
constexpr int kIconResource = 1;

// Starts at 1 because TrackPopupMenu returns 0 when nothing was chosen.
enum MenuId : UINT { menu_status = 1, menu_update, menu_toggle, menu_show, menu_quit };

// At most `size - 1` units of `text`, cut at a code point.
template <std::size_t N>
void copy_cut(wchar_t (&out)[N], const std::string& text) {
  std::wstring w = wide(text);
  std::size_t n = w.size() < N - 1 ? w.size() : N - 1;
  // When the last unit kept is the first half of a surrogate pair, it is dropped too. With N = 128
  // and a pair at units 126 and 127, n goes from 127 to 126.
  if (n < w.size() && n > 0 && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
  std::wmemcpy(out, w.data(), n);
  out[n] = L'\0';
}

}  // namespace

struct TrayCallbacks {
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* n = reinterpret_cast<TrayIcon::Native*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages sent while CreateWindowExW is still running arrive before create() has stored the
    // pointer.
    if (!n) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == kIconMessage) {
      // NOTIFYICON_VERSION_4: the event in the low word.
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
          if (n->handlers.on_show) n->handlers.on_show();
          break;
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
          show_menu(*n);
          break;
        case NIN_BALLOONUSERCLICK:
          // Only the latest balloon's id is kept, so a click reports that one.
          if (n->on_balloon_click) n->on_balloon_click(n->balloon_id);
          break;
        default:
          break;
      }
      return 0;
    }
    if (msg == n->taskbar_created) {
      // Explorer restarted: the icon has to be added again.
      n->added = false;
      // Sends the current tooltip along, so a text applied while the icon was absent shows up now.
      // If the call fails, `added` stays false and apply() only stores.
      n->add();
      return 0;
    }
    // The shell's window takes the session's end and taskkill's close;
    // this one must not end the program a second time.
    if (msg == WM_CLOSE) return 0;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Runs the menu to its end and only then calls the chosen handler, so that the menu is already
  // destroyed when, say, the quit handler starts to take things down.
  static void show_menu(TrayIcon::Native& n) {
    HMENU menu = n.build_menu();
    if (!menu) return;
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while its window
    // is in the foreground.
    SetForegroundWindow(n.window);
    // Returns the item's id directly instead of posting WM_COMMAND; after a dismissal it is 0,
    // which matches no entry below and calls nothing.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, n.window, nullptr));
    // An empty message makes the window go through its queue once more, without which the next
    // menu may close as soon as it opens.
    PostMessageW(n.window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    std::function<void()>* handler = chosen == menu_update   ? &n.handlers.on_update
                                     : chosen == menu_toggle ? &n.handlers.on_toggle
                                     : chosen == menu_show   ? &n.handlers.on_show
                                     : chosen == menu_quit   ? &n.handlers.on_quit
                                                             : nullptr;
    if (handler && *handler) (*handler)();
  }
};

// Window and icon id together name the icon to the system, so adding, changing and deleting all
// have to start from this same pair.
NOTIFYICONDATAW TrayIcon::Native::data(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window;
  d.uID = kIconId;
  d.uFlags = flags;
  return d;
}

HMENU TrayIcon::Native::build_menu() const {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  const TrayTexts& t = texts;
  // Greyed, as it is there to be read: it cannot be chosen and has no handler.
  AppendMenuW(menu, MF_STRING | MF_GRAYED, menu_status, wide(t.status).c_str());
  if (t.update) AppendMenuW(menu, MF_STRING, menu_update, wide(*t.update).c_str());
  AppendMenuW(menu, MF_STRING | (t.toggle_enabled ? 0 : MF_GRAYED), menu_toggle, wide(t.toggle).c_str());
  AppendMenuW(menu, MF_STRING, menu_show, wide(t.show).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, menu_quit, wide(t.quit).c_str());
  return menu;
}

void TrayIcon::Native::set_tip(NOTIFYICONDATAW& d) {
  copy_cut(d.szTip, tooltip);
  shown_tip = d.szTip;
}

// The version is set after the icon exists, since it applies to an icon already added; the window
// procedure relies on it for the layout of `lp`. NIF_SHOWTIP is needed because version 4 otherwise
// suppresses the standard tooltip.
bool TrayIcon::Native::add() {
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  d.uCallbackMessage = kIconMessage;
  d.hIcon = icon;
  set_tip(d);
  if (!Shell_NotifyIconW(NIM_ADD, &d)) return false;
  d.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &d);
  added = true;
  return true;
}

// Expects an icon that has been added, which Notifier::show checks first. NIIF_USER makes the
// balloon use hBalloonIcon.
void TrayIcon::Native::balloon(int id, const std::string& title, const std::string& body) {
  NOTIFYICONDATAW d = data(NIF_INFO);
  copy_cut(d.szInfoTitle, title);
  copy_cut(d.szInfo, body);
  d.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  d.hBalloonIcon = icon;
  balloon_id = id;
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

TrayIcon::TrayIcon() : native_(std::make_unique<Native>()) {}

TrayIcon::~TrayIcon() { remove(); }

// Tries the resource icon, then the PNG bytes, then the system's stock icon. After a failure the
// parts made so far stay in Native until remove() clears them.
Status TrayIcon::create(const std::string& id, const std::string& icon_png, TrayHandlers handlers) {
  (void)id;  // one icon per process: its window is the key
  Native& n = *native_;
  n.handlers = std::move(handlers);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  n.icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (!n.icon)
    n.icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(icon_png.data())),
                                      static_cast<DWORD>(icon_png.size()), TRUE, 0x00030000, 32, 32, 0);
  // Set before the stock icon is tried: that one is shared by the system and must not be destroyed
  // by remove().
  n.own_icon = n.icon != nullptr;
  if (!n.icon) n.icon = LoadIconW(nullptr, IDI_APPLICATION);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = TrayCallbacks::window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("the tray icon could not be created: no window class");
  // A hidden top-level window: only those hear that the taskbar was
  // created again.
  n.window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Quorvane", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             instance, nullptr);
  if (!n.window) return fail("the tray icon could not be created: no window");
  // The state lives on the heap behind `native_`, so this address stays valid until the window is
  // destroyed.
  SetWindowLongPtrW(n.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&n));
  n.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  if (!n.add()) return fail("the tray icon could not be created: the notification area refused it");
  return {};
}

void TrayIcon::apply(const TrayTexts& texts) {
  Native& n = *native_;
  n.texts = texts;
  // With no icon in place the text is only kept, and add() sends it later; an unchanged tooltip
  // saves the call to the shell.
  if (texts.tooltip == n.tooltip || !n.added) {
    n.tooltip = texts.tooltip;
    return;
  }
  n.tooltip = texts.tooltip;
  NOTIFYICONDATAW d = n.data(NIF_TIP | NIF_SHOWTIP);
  n.set_tip(d);
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

// May run more than once, as each part is reset after it is released. The icon goes first because
// it is identified by its window, and the image last because the icon shows it.
void TrayIcon::remove() {
  Native& n = *native_;
  if (n.added) {
    NOTIFYICONDATAW d = n.data(0);
    Shell_NotifyIconW(NIM_DELETE, &d);
    n.added = false;
  }
  if (n.window) DestroyWindow(n.window);
  n.window = nullptr;
  if (n.icon && n.own_icon) DestroyIcon(n.icon);
  n.icon = nullptr;
}

}  // namespace qv::app
