// The secret on the Windows clipboard in one transaction with the three
// registered formats that keep it out of clipboard monitors, the clipboard
// history and the cloud clipboard, each a 4-byte 0.
#include "app/shell/desktop_shell.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/base/language.h"
#include "app/shell/clipboard_texts.h"
#include "app/shell/win32/native.h"
#include "app/shell/win32/wide.h"

namespace qv::app {

namespace {

constexpr const wchar_t* kExclusionFormats[] = {L"ExcludeClipboardContentFromMonitorProcessing",
                                                L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"};
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetryMs = 15;

// Movable global blocks, freed unless the clipboard took them.
struct Blocks {
  std::vector<HGLOBAL> owned;
  ~Blocks() {
    for (HGLOBAL block : owned)
      if (block) GlobalFree(block);
  }
  // Returns a block holding a copy of `data`, or null with nothing left allocated. The block is
  // movable because SetClipboardData asks for that kind.
  HGLOBAL add(const void* data, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    void* p = GlobalLock(block);
    if (!p) {
      GlobalFree(block);
      return nullptr;
    }
    std::memcpy(p, data, size);
    GlobalUnlock(block);
    owned.push_back(block);
    return block;
  }
  // After a successful SetClipboardData the system owns the block, and freeing it here would pull
  // it from under the clipboard. The entry is nulled, which the destructor skips.
  void given(HGLOBAL block) {
    for (HGLOBAL& b : owned)
      if (b == block) b = nullptr;
  }
};

// Writing through a volatile pointer keeps the compiler from dropping stores to a string that is
// not read again.
void wipe(std::wstring& s) {
  volatile wchar_t* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

}  // namespace

// All blocks are made before the clipboard is opened: a failed allocation leaves the user's
// earlier content in place, and other programs are locked out only briefly.
Status DesktopShell::copy_secret(std::string_view secret) {
  HWND owner = native_->window;
  if (!owner) return fail(localized_text(kClipboardNoWindow));
  UINT formats[3];
  for (int i = 0; i < 3; ++i) {
    formats[i] = RegisterClipboardFormatW(kExclusionFormats[i]);
    if (!formats[i]) return fail(localized_text(kClipboardCopyFailed));
  }
  Blocks blocks;
  const DWORD zero = 0;
  HGLOBAL flags[3];
  for (HGLOBAL& flag : flags)
    if (!(flag = blocks.add(&zero, sizeof zero))) return fail(localized_text(kClipboardCopyFailed));
  std::wstring text = win32::wide(secret);
  // The format needs the closing null, hence one unit more: 8 units of text take 18 bytes.
  HGLOBAL text_block = blocks.add(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  wipe(text);
  if (!text_block) return fail(localized_text(kClipboardCopyFailed));

  bool opened = false;
  // Another program may hold the clipboard for a moment. Ten attempts with nine pauses of 15 ms
  // wait about 135 ms, during which the calling thread is blocked.
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) Sleep(kOpenRetryMs);
    opened = OpenClipboard(owner) != FALSE;
  }
  if (!opened) return fail(localized_text(kClipboardBusy));
  Status result;
  // Emptying also makes `owner` the clipboard's owner, which has to happen before data is set.
  if (!EmptyClipboard()) result = fail(localized_text(kClipboardCopyFailed));
  // The exclusion formats go in ahead of the text: if one is refused, `result` turns to a failure
  // and the secret is not placed at all.
  for (int i = 0; i < 3 && result; ++i) {
    if (SetClipboardData(formats[i], flags[i])) blocks.given(flags[i]);
    else result = fail(localized_text(kClipboardCopyFailed));
  }
  if (result) {
    if (SetClipboardData(CF_UNICODETEXT, text_block)) blocks.given(text_block);
    else result = fail(localized_text(kClipboardCopyFailed));
  }
  // Reached on success and failure alike once the clipboard was opened; blocks it did not take are
  // freed when `blocks` goes out of scope.
  CloseClipboard();
  return result;
}

}  // namespace qv::app
