// The notification-area icon, a StatusNotifierItem through Ayatana
// AppIndicator, with the menu status, [update,] toggle, show, separator,
// quit. Main thread only. The host shows the indicator's title as its
// tooltip; a middle click (the indicator's secondary activation) opens the
// main window, since indicators report no left click to the program.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/util/result.h"
#include "tray/tray_texts.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace qv::app {

struct TrayHandlers {
  std::function<void()> on_show;
  std::function<void()> on_toggle;
  std::function<void()> on_update;
  std::function<void()> on_quit;
};

class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // `icon_dir` holds "<icon_name>.png". Fails when the indicator or its
  // menu cannot be made.
  Status create(const std::string& id, const std::filesystem::path& icon_dir, const std::string& icon_name,
                TrayHandlers handlers);
  // Rebuilds texts and, when the update entry comes or goes, the menu.
  void apply(const TrayTexts& texts);
  // Takes the icon off the panel (at exit).
  void remove();

 private:
  void build_menu(bool with_update);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* update_ = nullptr;
  GtkWidget* toggle_ = nullptr;
  GtkWidget* show_ = nullptr;
  GtkWidget* quit_ = nullptr;
  bool update_item_shown_ = false;
  TrayHandlers handlers_;
};

}  // namespace qv::app
