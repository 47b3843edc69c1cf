/*
 * Keeps the program's per-user start-up entry in the registry, as one value under the Run key that
 * holds the command line. Enabling writes that value and disabling deletes it. The query reads it
 * first and then the approval value of the same name, which can still switch the entry off.
 * Registry failures come back as errors carrying the numeric code.
 */
#include "app/shell/autostart.h"

#include <windows.h>

#include "app/shell/win32/wide.h"

namespace qv::app {

using win32::wide;

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Task Manager and Settings record a start-up entry switched off
// (first byte odd) without removing it.
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string error_text(const char* what, LSTATUS code) { return std::string(what) + " (" + std::to_string(code) + ")"; }

// One value of a key of the user's hive; a missing key or value is
// ERROR_FILE_NOT_FOUND.
LSTATUS read_value(const wchar_t* key, const std::wstring& name, DWORD* type, BYTE* data, DWORD* size) {
  // `size` goes in as the buffer's room and comes back as the value's length; with null `data` and
  // `size` only the type is asked for.
  HKEY opened = nullptr;
  LSTATUS code = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &opened);
  if (code != ERROR_SUCCESS) return code;
  DWORD room = size ? *size : 0;
  code = RegQueryValueExW(opened, name.c_str(), nullptr, type, data, size ? &room : nullptr);
  if (size) *size = room;
  RegCloseKey(opened);
  // Too long for the buffer still tells the value's type.
  return code == ERROR_MORE_DATA ? ERROR_SUCCESS : code;
}

}  // namespace

Result<Autostart> Autostart::for_identifier(std::string_view identifier, std::filesystem::path executable) {
  if (identifier.empty()) return fail("the application identifier is empty");
  return Autostart(std::string(identifier), std::move(executable));
}

Status Autostart::enable() const {
  const std::wstring command = L"\"" + executable_.wstring() + L"\" --autostart";
  // The byte count includes the terminating null: 20 characters make (20 + 1) * 2 = 42 bytes.
  const LSTATUS code = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, wide(location_).c_str(), REG_SZ, command.c_str(),
                                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (code != ERROR_SUCCESS) return fail(error_text("the Run value could not be written", code));
  return {};
}

Status Autostart::disable() const {
  const LSTATUS code = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, wide(location_).c_str());
  // A value that is already absent counts as removed, so disabling twice succeeds.
  if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND)
    return fail(error_text("the Run value could not be removed", code));
  return {};
}

Result<bool> Autostart::is_enabled() const {
  const std::wstring name = wide(location_);
  DWORD type = 0;
  LSTATUS code = read_value(kRunKey, name, &type, nullptr, nullptr);
  if (code == ERROR_FILE_NOT_FOUND) return false;
  if (code != ERROR_SUCCESS) return fail(error_text("the Run value could not be read", code));
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  BYTE approved[12] = {};
  DWORD size = sizeof approved;
  code = read_value(kApprovedKey, name, &type, approved, &size);
  // A first byte of 3 means off (3 & 1 = 1), 2 means on; without a readable approval value the
  // entry counts as enabled.
  if (code == ERROR_SUCCESS && type == REG_BINARY && size > 0 && (approved[0] & 1)) return false;
  return true;
}

}  // namespace qv::app
