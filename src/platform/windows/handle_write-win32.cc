/*
 * Changes files through handles that are already open: writing, flushing, renaming and deleting.
 * Rename and delete act on the handle itself, so the path arguments that describe the existing
 * entry go unused. Both need a handle opened with delete access. Copying permissions and flushing
 * a folder do no work here.
 */
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/handle_write.h"
#include "platform/windows/write_all-win32.h"
#include "platform/windows/nt_status-win32.h"

namespace qv::platform {

namespace {

HANDLE raw(const FileHandle& h) { return reinterpret_cast<HANDLE>(h.native()); }

}  // namespace

std::expected<void, SysError> write_all(const FileHandle& file, std::string_view bytes) {
  return write_all_handle(raw(file), bytes);
}

// FlushFileBuffers needs a handle with write access.
std::expected<void, SysError> flush_to_disk(const FileHandle& file) {
  if (!::FlushFileBuffers(raw(file))) return std::unexpected(last_error("flush"));
  return {};
}

std::expected<void, SysError> copy_permissions(const FileHandle&, const FileHandle&) { return {}; }

std::expected<void, HandleError> rename_in_folder(const FileHandle& file, const FileHandle& dir,
                                                  const std::filesystem::path&,
                                                  const std::filesystem::path& new_name) {
  const std::wstring& name = new_name.native();
  // The name follows the fixed fields in the same block, so the size is computed by hand. For
  // a.txt that is the offset of FileName plus 12 bytes, the last two a zero terminator.
  std::vector<unsigned char> buf(offsetof(FILE_RENAME_INFORMATION, FileName) +
                                 (name.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  info->ReplaceIfExists = TRUE;
  // The new name is taken relative to the folder handle, never by path.
  info->RootDirectory = raw(dir);
  // In bytes and without the terminator: 10 for a.txt.
  info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  NTSTATUS st = ::NtSetInformationFile(raw(file), &io, info, static_cast<ULONG>(buf.size()),
                                       FileRenameInformation);
  if (st < 0) return std::unexpected(handle_error_from_status(st, "rename"));
  return {};
}

void flush_folder(const FileHandle&) {}

std::expected<void, HandleError> delete_in_folder(const FileHandle& file, const FileHandle&,
                                                  const std::filesystem::path&) {
  // This marks the entry for deletion; the name disappears once the handles to it are closed. A
  // read-only file is refused.
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(raw(file), FileDispositionInfo, &info, sizeof info))
    return std::unexpected(classify_open_error(last_error("delete")));
  return {};
}

}  // namespace qv::platform
