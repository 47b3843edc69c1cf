#include "tray/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace qv::app {

namespace {

void call(GtkMenuItem*, gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  if (*fn) (*fn)();
}

GtkWidget* item(std::function<void()>* handler) {
  GtkWidget* w = gtk_menu_item_new_with_label("");
  if (handler) g_signal_connect(w, "activate", G_CALLBACK(call), handler);
  return w;
}

}  // namespace

TrayIcon::~TrayIcon() { remove(); }

Status TrayIcon::create(const std::string& id, const std::filesystem::path& icon_dir, const std::string& icon_name,
                        TrayHandlers handlers) {
  handlers_ = std::move(handlers);
  indicator_ = app_indicator_new_with_path(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir.c_str());
  if (!indicator_) return fail("the tray icon could not be created");
  status_ = item(nullptr);
  gtk_widget_set_sensitive(status_, FALSE);
  update_ = item(&handlers_.on_update);
  toggle_ = item(&handlers_.on_toggle);
  show_ = item(&handlers_.on_show);
  quit_ = item(&handlers_.on_quit);
  // The menu replaces items between menus; keep our own references.
  for (GtkWidget* w : {status_, update_, toggle_, show_, quit_}) g_object_ref_sink(w);
  build_menu(false);
  if (!menu_) return fail("the tray menu could not be created");
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_secondary_activate_target(indicator_, show_);
  return {};
}

void TrayIcon::build_menu(bool with_update) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return;
  for (GtkWidget* w : {status_, update_, toggle_, show_, quit_}) {
    if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(parent), w);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), status_);
  if (with_update) gtk_menu_shell_append(GTK_MENU_SHELL(menu), update_);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), toggle_);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show_);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit_);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  menu_ = menu;
  update_item_shown_ = with_update;
}

void TrayIcon::apply(const TrayTexts& t) {
  if (!indicator_) return;
  app_indicator_set_title(indicator_, t.tooltip.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(status_), t.status.c_str());
  if (t.update) gtk_menu_item_set_label(GTK_MENU_ITEM(update_), t.update->c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(toggle_), t.toggle.c_str());
  gtk_widget_set_sensitive(toggle_, t.toggle_enabled);
  gtk_menu_item_set_label(GTK_MENU_ITEM(show_), t.show.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(quit_), t.quit.c_str());
  if (t.update.has_value() != update_item_shown_) build_menu(t.update.has_value());
}

void TrayIcon::remove() {
  if (!indicator_) return;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  indicator_ = nullptr;
  for (GtkWidget* w : {status_, update_, toggle_, show_, quit_})
    if (w) g_object_unref(w);
  status_ = update_ = toggle_ = show_ = quit_ = nullptr;
}

}  // namespace qv::app
