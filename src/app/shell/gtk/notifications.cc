/*
 * Shows desktop notifications through libnotify and reports a click on one to the Notifier's
 * handler as "tap" with the caller's id. init must succeed before show; shutdown makes show fail
 * again until the next init.
 */
#include "app/shell/notifications.h"

#include <libnotify/notify.h>

namespace qv::app {

namespace {

// Borrows the Notifier's handler by address, so a click uses the handler set at that moment, and
// the Notifier must outlive its notifications.
struct Activation {
  Notifier* notifier;
  NotificationHandler* handler;
  int id;
};

void on_action(NotifyNotification*, char*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  if (*a->handler) (*a->handler)("tap", a->id);
}

// Releases the reference show left with the notification, which keeps it alive to receive the
// click.
void on_closed(NotifyNotification* n, gpointer) { g_object_unref(n); }

}  // namespace

Status Notifier::init(const std::string& app_name, TrayIcon&) {
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return fail("the notification library did not start");
  ready_ = true;
  return {};
}

Status Notifier::show(int id, const std::string& title, const std::string& body) {
  if (!ready_) return fail("notifications are not set up");
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  // "default" is the action of activating the notification itself.
  notify_notification_add_action(n, "default", "Open", on_action, new Activation{this, &handler_, id},
                                 [](gpointer p) { delete static_cast<Activation*>(p); });
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    std::string text = error ? error->message : "the notification could not be shown";
    if (error) g_error_free(error);
    // A notification that was not shown will not be closed either, so its reference is dropped
    // here.
    g_object_unref(n);
    return fail(text);
  }
  return {};
}

void Notifier::shutdown() {
  if (ready_ && notify_is_initted()) notify_uninit();
  ready_ = false;
}

}  // namespace qv::app
