// The secret on the Windows clipboard in one transaction with the three
// registered formats that keep it out of clipboard monitors, the clipboard
// history and the cloud clipboard, each a 4-byte 0.
#include "app/shell/desktop_shell.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/base/language.h"
#include "app/shell/win32/native.h"
#include "app/shell/win32/wide.h"

namespace qv::app {

namespace {

constexpr Message kNoWindow{{"无法读取连接器窗口", "Could not read the connector window", "コネクターのウィンドウを取得できませんでした",
                             "커넥터 창을 읽을 수 없습니다"}};
constexpr Message kCopyFailed{{"复制令牌失败，可从令牌文件中手动复制", "Copying the token failed; you can copy it manually from the token file",
                               "トークンのコピーに失敗しました。トークンファイルから手動でコピーできます",
                               "토큰을 복사하지 못했습니다. 토큰 파일에서 직접 복사할 수 있습니다"}};
constexpr Message kBusy{{"剪贴板正被占用，请稍后再试", "The clipboard is busy; try again in a moment",
                         "クリップボードが使用中です。しばらくしてからもう一度お試しください",
                         "클립보드를 사용 중입니다. 잠시 후 다시 시도하세요"}};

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
  void given(HGLOBAL block) {
    for (HGLOBAL& b : owned)
      if (b == block) b = nullptr;
  }
};

void wipe(std::wstring& s) {
  volatile wchar_t* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

}  // namespace

Status DesktopShell::copy_secret(std::string_view secret) {
  HWND owner = native_->window;
  if (!owner) return fail(localized_text(kNoWindow));
  UINT formats[3];
  for (int i = 0; i < 3; ++i) {
    formats[i] = RegisterClipboardFormatW(kExclusionFormats[i]);
    if (!formats[i]) return fail(localized_text(kCopyFailed));
  }
  Blocks blocks;
  const DWORD zero = 0;
  HGLOBAL flags[3];
  for (HGLOBAL& flag : flags)
    if (!(flag = blocks.add(&zero, sizeof zero))) return fail(localized_text(kCopyFailed));
  std::wstring text = win32::wide(secret);
  HGLOBAL text_block = blocks.add(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  wipe(text);
  if (!text_block) return fail(localized_text(kCopyFailed));

  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) Sleep(kOpenRetryMs);
    opened = OpenClipboard(owner) != FALSE;
  }
  if (!opened) return fail(localized_text(kBusy));
  Status result;
  if (!EmptyClipboard()) result = fail(localized_text(kCopyFailed));
  for (int i = 0; i < 3 && result; ++i) {
    if (SetClipboardData(formats[i], flags[i])) blocks.given(flags[i]);
    else result = fail(localized_text(kCopyFailed));
  }
  if (result) {
    if (SetClipboardData(CF_UNICODETEXT, text_block)) blocks.given(text_block);
    else result = fail(localized_text(kCopyFailed));
  }
  CloseClipboard();
  return result;
}

}  // namespace qv::app
