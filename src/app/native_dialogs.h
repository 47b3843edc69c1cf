// The system's own file dialogs over the main window: GTK's native file
// chooser, which goes through the desktop portal where one runs and is
// GTK's dialog otherwise. Both are shown without a nested loop; the answer
// arrives through `done` on the main thread (none when cancelled).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace qv::app {

using DialogAnswer = std::function<void(std::optional<std::filesystem::path>)>;

// Main thread: a folder chooser titled `title`, starting in `start` when
// given.
void choose_folder(GtkWindow* parent, const std::string& title, const std::optional<std::filesystem::path>& start,
                   DialogAnswer done);

// Main thread: a save dialog with one filter ("CSV (*.csv)" and "*.csv",
// say) and the suggested file name; it asks before replacing a file.
void choose_save_file(GtkWindow* parent, const std::string& title, const std::string& filter_name,
                      const std::string& extension, const std::string& suggested_name, DialogAnswer done);

}  // namespace qv::app
