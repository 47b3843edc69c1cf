// GTK's native file chooser, which goes through the desktop portal where
// one runs and is GTK's dialog otherwise; shown without a nested loop.
#include "app/shell/desktop_shell.h"

#include <memory>
#include <utility>

#include "app/shell/gtk/native.h"

namespace qv::app {

namespace {

// Carries the answer callback from show to on_response, which frees it.
struct Pending {
  DialogAnswer done;
};

// Takes ownership of the Pending and answers it; a response other than ACCEPT answers with no
// path.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name is null when the choice has no local path; the answer is then empty, as for a
    // cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  // Drops the reference that gtk_file_chooser_native_new gave. The path was copied before, so the
  // callback runs with the dialog already released.
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

// Returns at once; the answer comes later from the main loop. The dialog's reference must stay
// held until then, so it is on_response that drops it and not this function.
void show(GtkFileChooserNative* dialog, DialogAnswer done) {
  auto* pending = new Pending{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Without the display the dialog answers "cancelled" at once.
void DesktopShell::choose_folder(const std::string& title, const std::optional<std::filesystem::path>& start,
                                 DialogAnswer done) {
  if (!native_->ensure_gtk()) return done(std::nullopt);
  // With no main window yet the dialog opens without a parent.
  GtkWindow* parent = native_->window ? GTK_WINDOW(native_->window) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  show(dialog, std::move(done));
}

void DesktopShell::choose_save_file(const std::string& title, const std::string& filter_name,
                                    const std::string& extension, const std::string& suggested_name,
                                    DialogAnswer done) {
  // As in choose_folder, the callback is answered here too when no display opens, so a caller
  // always hears back.
  if (!native_->ensure_gtk()) return done(std::nullopt);
  GtkWindow* parent = native_->window ? GTK_WINDOW(native_->window) : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name.c_str());
  // The extension comes without its dot: "zip" gives the pattern "*.zip".
  gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  show(dialog, std::move(done));
}

}  // namespace qv::app
