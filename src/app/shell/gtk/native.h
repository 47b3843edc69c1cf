// The GTK shell's own state behind DesktopShell (main thread only), for
// the GTK shell's files.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "app/shell/desktop_shell.h"
#include "app/shell/gtk/webview.h"

namespace qv::app {

class GtkPageHost;

struct DesktopShell::Native {
  ~Native();
  // GTK with the display, opened on first use (the window, a dialog); the
  // shell's error text when there is no display.
  Status ensure_gtk();
  // The webview module, loaded on first use.
  Result<Webview*> load_webview(DesktopShell& shell);

  GApplication* app = nullptr;
  bool gtk_ready = false;
  GtkWidget* window = nullptr;  // the dialogs' parent, the clipboard's owner
  GtkWidget* view = nullptr;
  std::unique_ptr<GtkPageHost> page_host;
  Webview* webview = nullptr;  // lives as long as the process
  bool activated = false;
};

}  // namespace qv::app
