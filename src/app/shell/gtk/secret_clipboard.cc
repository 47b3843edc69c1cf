// The secret is offered together with the password-manager hint
// ("x-kde-passwordManagerHint" = "secret") so that clipboard managers that
// honour it keep the text out of their history. Linux has no stronger
// exclusion: a program that ignores the hint can still read the clipboard
// while the secret is on it.
#include "app/shell/desktop_shell.h"

#include <cstring>
#include <string>

#include "core/base/language.h"
#include "app/shell/gtk/native.h"

namespace qv::app {

namespace {

constexpr Message kNoWindow{{"无法读取连接器窗口", "Could not read the connector window", "コネクターのウィンドウを取得できませんでした",
                             "커넥터 창을 읽을 수 없습니다"}};
constexpr Message kCopyFailed{{"复制令牌失败，请显示密钥后手动复制", "Copying the token failed; show the secret and copy it by hand",
                               "トークンのコピーに失敗しました。シークレットを表示して手動でコピーしてください",
                               "토큰을 복사하지 못했습니다. 비밀 값을 표시한 뒤 직접 복사하세요"}};

// The targets offered besides the text forms.
constexpr const char* kPasswordManagerHintTarget = "x-kde-passwordManagerHint";

enum Target : guint { text_target = 0, hint_target = 1 };

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto* secret = static_cast<const std::string*>(owner);
  if (info == hint_target) {
    static constexpr char kSecret[] = "secret";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(kSecret),
                           sizeof kSecret - 1);
    return;
  }
  gtk_selection_data_set_text(data, secret->data(), static_cast<gint>(secret->size()));
}

void forget(GtkClipboard*, gpointer owner) {
  auto* secret = static_cast<std::string*>(owner);
  wipe(*secret);
  delete secret;
}

}  // namespace

// `window` owns the clipboard while the text is on it; the secret's copy
// is wiped when the clipboard is taken over.
Status DesktopShell::copy_secret(std::string_view secret) {
  GtkWidget* window = native_->window;
  if (!window) return fail(localized_text(kNoWindow));
  GtkClipboard* clipboard = gtk_widget_get_clipboard(window, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail(localized_text(kNoWindow));
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, text_target);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordManagerHintTarget), 0, hint_target);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  auto* owned = new std::string(secret);
  const gboolean placed = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), provide, forget, owned);
  gtk_target_table_free(targets, n);
  if (!placed) {
    wipe(*owned);
    delete owned;
    return fail(localized_text(kCopyFailed));
  }
  return {};
}

}  // namespace qv::app
