// Stand-in for a program that pastes: prints what the clipboard holds as
// one line of JSON, the Unicode text and, for each of the three formats
// that keep a text out of monitors, history and the cloud clipboard,
// its 4-byte value or null when the clipboard does not have it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

}  // namespace

int wmain() {
  if (!::OpenClipboard(nullptr)) return 2;
  std::string line = "{\"text\":";
  HANDLE text = ::GetClipboardData(CF_UNICODETEXT);
  const auto* units = text ? static_cast<const wchar_t*>(::GlobalLock(text)) : nullptr;
  line += units ? json_text(utf8(units)) : "null";
  if (units) ::GlobalUnlock(text);
  for (const wchar_t* name : {L"ExcludeClipboardContentFromMonitorProcessing", L"CanIncludeInClipboardHistory",
                              L"CanUploadToCloudClipboard"}) {
    line += ",\"" + utf8(name) + "\":";
    HANDLE data = ::GetClipboardData(::RegisterClipboardFormatW(name));
    const void* p = data && ::GlobalSize(data) == sizeof(DWORD) ? ::GlobalLock(data) : nullptr;
    line += p ? std::to_string(*static_cast<const DWORD*>(p)) : "null";
    if (p) ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  std::printf("%s}\n", line.c_str());
  return 0;
}
