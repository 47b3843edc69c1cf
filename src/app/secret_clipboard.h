// A secret put on the desktop clipboard, offered together with the
// password-manager hint ("x-kde-passwordManagerHint" = "secret") so that
// clipboard managers that honour it keep the text out of their history.
// Linux has no stronger exclusion: a program that ignores the hint can
// still read the clipboard while the secret is on it.
#pragma once

#include <string_view>

#include <gtk/gtk.h>

#include "core/base/result.h"

namespace qv::app {

// The targets offered besides the text forms.
inline constexpr const char* kPasswordManagerHintTarget = "x-kde-passwordManagerHint";

// Main thread. `window` owns the clipboard while the text is on it; the
// secret's copy is wiped when the clipboard is taken over. Fails with the
// localized "Could not read the connector window" without a window and
// "Copying the token failed; you can copy it manually from the token file"
// when the clipboard refuses it.
Status copy_secret_to_clipboard(GtkWidget* window, std::string_view secret);

}  // namespace qv::app
