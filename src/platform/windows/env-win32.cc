/*
 * Wraps the process environment, the user's known folders, language settings and facts about the
 * machine and the program. Text crosses the boundary as UTF-16 and is returned as UTF-8, or as a
 * path. Lookups that fail give an empty result, not an error. The functions keep no state of their
 * own, but setting or unsetting a variable changes what later reads in this process see.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "platform/env.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

std::vector<std::pair<std::string, std::string>> environment_entries() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  // The block is a run of null-terminated strings closed by an empty one, so each step passes one
  // string and its terminator.
  for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
    std::wstring_view entry(p);
    // A name that begins with '=' keeps it: "=C:=C:\work".
    const auto eq = entry.find(L'=', 1);
    if (eq == std::wstring_view::npos) continue;
    // The split is at the first separator, so "A=b=c" gives the name "A" and the value "b=c".
    out.emplace_back(to_utf8(std::wstring(entry.substr(0, eq))), to_utf8(std::wstring(entry.substr(eq + 1))));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::optional<std::string> get_env(std::string_view name) {
  std::wstring wname = to_wide(name);
  // The sizing call counts the terminator, the second call does not: for "abc" n is 4 and got is
  // 3. A variable set to nothing gives n = 1, which tells it from one that is not set.
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  buf.resize(got);
  return to_utf8(buf);
}

void set_env(std::string_view name, std::string_view value) {
  ::SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str());
}

// A null value deletes the variable; an empty string would leave it set but empty.
void unset_env(std::string_view name) { ::SetEnvironmentVariableW(to_wide(name).c_str(), nullptr); }

namespace {

std::optional<std::filesystem::path> known(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &p)) && p) out = std::filesystem::path(p);
  // The shell allocates the string and the caller must free it, which is done after the path has
  // taken its copy.
  if (p) ::CoTaskMemFree(p);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> profile_dir() { return known(FOLDERID_Profile); }

std::optional<std::filesystem::path> known_folder(KnownFolder which) {
  switch (which) {
    case KnownFolder::desktop: return known(FOLDERID_Desktop);
    case KnownFolder::documents: return known(FOLDERID_Documents);
    case KnownFolder::downloads: return known(FOLDERID_Downloads);
    case KnownFolder::pictures: return known(FOLDERID_Pictures);
    case KnownFolder::music: return known(FOLDERID_Music);
    case KnownFolder::videos: return known(FOLDERID_Videos);
    case KnownFolder::app_data_roaming: return known(FOLDERID_RoamingAppData);
    case KnownFolder::app_data_local: return known(FOLDERID_LocalAppData);
    case KnownFolder::program_files: return known(FOLDERID_ProgramFiles);
    case KnownFolder::windows: return known(FOLDERID_Windows);
  }
  return std::nullopt;
}

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> out;
  ULONG count = 0;
  ULONG size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size)) return out;
  // Sizes count wide characters, terminators included. Below 2 there is no name to read, and the
  // upper bound limits the allocation.
  if (size < 2 || size > 16384) return out;
  std::vector<wchar_t> buf(size);
  ULONG size2 = size;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buf.data(), &size2)) return out;
  // The list may change between the two calls; the smaller size keeps the loop inside the buffer.
  ULONG used = size2 < size ? size2 : size;
  std::size_t start = 0;
  // "en-US", "de-DE" and the closing null take 13 characters: names are cut at 5 and 11, and the
  // null at 12 adds nothing because `start` is 12 too.
  for (std::size_t i = 0; i < used; ++i) {
    if (buf[i] == L'\0') {
      if (i > start) out.push_back(to_utf8(std::wstring_view(buf.data() + start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

std::optional<std::string> default_locale_name() {
  wchar_t buf[LOCALE_NAME_MAX_LENGTH] = {};
  int n = ::GetUserDefaultLocaleName(buf, LOCALE_NAME_MAX_LENGTH);
  // The count includes the terminator, so 0 is a failure and 1 an empty name.
  if (n < 2) return std::nullopt;
  return to_utf8(std::wstring_view(buf, static_cast<std::size_t>(n - 1)));
}

std::string host_name() {
  if (auto v = get_env("COMPUTERNAME")) return *v;
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(buf, &n)) return {};
  return to_utf8(std::wstring_view(buf, n));
}

bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and Windows' own does not.
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A path that does not fit is cut and the buffer size returned, so that value counts as failure.
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return std::filesystem::path(buf);
}

}  // namespace qv::platform
