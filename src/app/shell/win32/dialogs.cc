// The system's file dialogs (IFileOpenDialog picking folders,
// IFileSaveDialog), modal: Show() runs its own loop, which keeps serving
// the shell's posts meanwhile.
#include "app/shell/desktop_shell.h"

#include <windows.h>
#include <shobjidl.h>

#include "app/shell/win32/native.h"
#include "app/shell/win32/wide.h"

namespace qv::app {

using win32::wide;

namespace {

// The dialog's one chosen item as a file-system path; none when the user
// cancelled or the item is not a file-system one.
std::optional<std::filesystem::path> show_and_take(IFileDialog* dialog) {
  // Show returns a failure code for a cancel as well as for a real error, so both end here as no
  // choice.
  if (FAILED(dialog->Show(nullptr))) return std::nullopt;
  IShellItem* item = nullptr;
  if (FAILED(dialog->GetResult(&item))) return std::nullopt;
  std::optional<std::filesystem::path> chosen;
  PWSTR path = nullptr;
  if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    // The path object takes its own copy, so the string that the shell allocated can go back to
    // COM's allocator at once.
    chosen = std::filesystem::path(path);
    CoTaskMemFree(path);
  }
  item->Release();
  return chosen;
}

// The start folder is only a wish: when it cannot be turned into a shell item, for example because
// it no longer exists, the dialog opens where it would by itself.
void start_in(IFileDialog* dialog, const std::filesystem::path& folder) {
  IShellItem* item = nullptr;
  if (SUCCEEDED(SHCreateItemFromParsingName(folder.wstring().c_str(), nullptr, IID_PPV_ARGS(&item)))) {
    dialog->SetFolder(item);
    item->Release();
  }
}

}  // namespace

// Blocks until the dialog has closed, then calls `done` once, before returning and on the same
// thread. An empty answer stands for a cancel and for a dialog that could not be created. COM must
// be ready on this thread, which build() sees to.
void DesktopShell::choose_folder(const std::string& title, const std::optional<std::filesystem::path>& start,
                                 DialogAnswer done) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
    return done(std::nullopt);
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Added to the options read just before, so that the dialog's own defaults stay in force.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(wide(title).c_str());
  if (start) start_in(dialog, *start);
  auto chosen = show_and_take(dialog);
  // Released before the answer is given, so `done` may take its time or open another dialog.
  dialog->Release();
  done(std::move(chosen));
}

void DesktopShell::choose_save_file(const std::string& title, const std::string& filter_name,
                                    const std::string& extension, const std::string& suggested_name,
                                    DialogAnswer done) {
  IFileSaveDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
    return done(std::nullopt);
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(wide(title).c_str());
  // The filter below holds bare pointers into these strings, so they have to be named and outlive
  // the calls that use it. The extension comes without a dot: "txt" gives the pattern "*.txt".
  const std::wstring name = wide(filter_name), pattern = wide("*." + extension), ext = wide(extension);
  COMDLG_FILTERSPEC filter{name.c_str(), pattern.c_str()};
  dialog->SetFileTypes(1, &filter);
  // Completes a name typed without an extension: with "txt", "notes" becomes "notes.txt".
  dialog->SetDefaultExtension(ext.c_str());
  dialog->SetFileName(wide(suggested_name).c_str());
  auto chosen = show_and_take(dialog);
  dialog->Release();
  done(std::move(chosen));
}

}  // namespace qv::app
