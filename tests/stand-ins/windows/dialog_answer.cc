// A user answering the system's folder picker: waits (up to 60 s) for a
// top-level window titled <title>, then either types <folder> into its
// file name box and presses its OK button, or, with "--cancel" in place
// of the folder, presses Cancel. Prints one line of JSON:
//   {"found": bool, "typed": bool, "controls": [class names of its children]}
#include <windows.h>

#include <string>
#include <vector>

#include "standin_common.h"

namespace {

struct Children {
  std::vector<std::string> classes;
  HWND edit = nullptr;
};

BOOL CALLBACK take_child(HWND hwnd, LPARAM data) {
  auto* c = reinterpret_cast<Children*>(data);
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  c->classes.push_back(standin::utf8(name));
  if (!c->edit && IsWindowVisible(hwnd) && std::wstring(name) == L"Edit") c->edit = hwnd;
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring title = argv[1], folder = argv[2];
  HWND dialog = nullptr;
  for (int i = 0; i < 600 && !dialog; ++i) {
    dialog = FindWindowW(nullptr, title.c_str());
    if (!dialog || !IsWindowVisible(dialog)) {
      dialog = nullptr;
      Sleep(100);
    }
  }
  nlohmann::json out = {{"found", dialog != nullptr}, {"typed", false}};
  if (dialog) {
    Children children;
    EnumChildWindows(dialog, take_child, reinterpret_cast<LPARAM>(&children));
    out["controls"] = children.classes;
    if (folder == L"--cancel") {
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    } else if (children.edit) {
      SendMessageW(children.edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
      out["typed"] = true;
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    }
  }
  standin::out(out.dump() + "\n");
  return 0;
}
