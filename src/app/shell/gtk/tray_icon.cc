/*
 * Puts a tray icon on the session bus as a StatusNotifierItem object with a dbusmenu menu; the
 * desktop's panel does the drawing and calls back. TrayIcon::create exports the object and the
 * menu and then watches for a panel to register with, apply changes the texts, and remove takes it
 * all back. The bus and menu callbacks work on the TrayIcon::Native that create filled, so they
 * must be disconnected before its contents are released.
 */
#include "app/shell/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <unistd.h>

namespace qv::app {

namespace {

constexpr const char* kTrayItemPath = "/StatusNotifierItem";
// Used twice, for the menu server and for the item's Menu property; the two must agree or the
// panel finds no menu.
constexpr const char* kTrayMenuPath = "/StatusNotifierItem/Menu";

// The contract with the panel: Callbacks::property must answer each property here with exactly the
// type given.
constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The icon as the protocol wants it: ARGB32 in network byte order.
GVariant* pixmap_from_png(const std::string& png) {
  // An image that cannot be used gives an empty list, not null, so the result can always be
  // referenced and sent.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    // Only 8-bit RGBA is converted; a PNG without an alpha channel has three channels and leaves
    // the list empty.
    if (pb && gdk_pixbuf_get_n_channels(pb) == 4 && gdk_pixbuf_get_bits_per_sample(pb) == 8) {
      const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), stride = gdk_pixbuf_get_rowstride(pb);
      const guchar* px = gdk_pixbuf_get_pixels(pb);
      std::string argb;
      argb.reserve(static_cast<std::size_t>(w * h * 4));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Rows are reached by the stride, since a row may be padded beyond its w * 4 bytes.
          const guchar* p = px + y * stride + x * 4;
          // Alpha moves to the front: the bytes 10 20 30 FF become FF 10 20 30. Appending byte by
          // byte gives network order whatever the machine's own order is.
          argb += static_cast<char>(p[3]);
          argb += static_cast<char>(p[0]);
          argb += static_cast<char>(p[1]);
          argb += static_cast<char>(p[2]);
        }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
    }
  }
  g_object_unref(loader);
  // The finished variant is floating; sinking it makes a reference of our own, which
  // TrayIcon::remove drops.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

}  // namespace

struct TrayIcon::Native {
  GDBusConnection* bus_ = nullptr;
  // Zero means not held; remove tests each before giving it back.
  unsigned registration_ = 0, name_id_ = 0, watch_id_ = 0;
  std::string bus_name_, id_;
  GVariant* pixmap_ = nullptr;  // a(iiay), kept referenced
  // What a panel reads until the first apply brings another text.
  std::string tooltip_ = "Quorvane";
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  // Each holds a reference of its own besides the one the menu's root has.
  DbusmenuMenuitem *status_ = nullptr, *update_ = nullptr, *toggle_ = nullptr, *show_ = nullptr, *quit_ = nullptr;
  // The menu items point at members of this struct, so it must stay in place while the menu
  // exists.
  TrayHandlers handlers_;
};

namespace {

struct Callbacks {
  // Every call gets an empty reply so that the caller does not wait for a timeout. Only Activate,
  // the plain click, does something; the other methods are accepted and ignored.
  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* t = static_cast<TrayIcon::Native*>(data);
    if (g_strcmp0(name, "Activate") == 0 && t->handlers_.on_show) t->handlers_.on_show();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer data) {
    auto* t = static_cast<TrayIcon::Native*>(data);
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(t->id_.c_str());
    if (n == "Title") return g_variant_new_string("Quorvane");
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName" || n == "IconThemePath") return g_variant_new_string("");
    // The caller takes over the returned reference, so an extra one is handed out and pixmap_
    // keeps its own.
    if (n == "IconPixmap") return g_variant_ref(t->pixmap_);
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kTrayMenuPath);
    if (n == "ToolTip") {
      // The first line is the tooltip's title, the rest its text.
      auto nl = t->tooltip_.find('\n');
      std::string title = t->tooltip_.substr(0, nl);
      // "Quorvane\nConnected" gives the title "Quorvane" and the body "Connected"; without a line
      // break the whole text is the title.
      std::string body = nl == std::string::npos ? "" : t->tooltip_.substr(nl + 1);
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_ref(t->pixmap_), title.c_str(), body.c_str());
    }
    // Not reached for the properties in kItemXml, which all have a branch above; a new one there
    // needs a branch here.
    return nullptr;
  }

  // Runs each time a watcher appears on the bus, because a restarted panel knows nothing of
  // earlier registrations. No reply is awaited, so a refusal goes unnoticed.
  static void register_with_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* t = static_cast<TrayIcon::Native*>(data);
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", t->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  // `data` is the address of a handler in handlers_, looked at only on the click; an empty one is
  // ignored.
  static void activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    if (*fn) (*fn)();
  }
};

}  // namespace

TrayIcon::TrayIcon() : native_(std::make_unique<Native>()) {}

TrayIcon::~TrayIcon() { remove(); }

// Expects a new or removed icon. The handlers, id and pixmap are set before the object is
// exported, since a panel may ask for them from then on, and the watch is started last, so that a
// panel is told of the item only once its menu exists. After a failure, what was already acquired
// stays in Native until remove, which the destructor calls.
Status TrayIcon::create(const std::string& id, const std::string& icon_png, TrayHandlers handlers) {
  Native& n = *native_;
  n.handlers_ = std::move(handlers);
  n.id_ = id;
  GError* error = nullptr;
  n.bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!n.bus_) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return fail("the tray icon could not be created: " + text);
  }
  n.pixmap_ = pixmap_from_png(icon_png);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable vtable = {Callbacks::method, Callbacks::property, nullptr, {}};
  n.registration_ = g_dbus_connection_register_object(n.bus_, kTrayItemPath, info->interfaces[0], &vtable, &n, nullptr,
                                                    &error);
  // The registration holds its own reference to the interface description, so the parsed node can
  // go.
  g_dbus_node_info_unref(info);
  if (n.registration_ == 0) {
    std::string text = error ? error->message : "export failed";
    if (error) g_error_free(error);
    return fail("the tray icon could not be created: " + text);
  }
  // The process id keeps the names of two running programs apart: process 4321 asks for
  // "org.kde.StatusNotifierItem-4321-1".
  n.bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  n.name_id_ = g_bus_own_name_on_connection(n.bus_, n.bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);

  // Adds an item with a blank label, which apply fills in. The parent takes its own reference, and
  // the one from dbusmenu_menuitem_new is left to the caller. Without a handler a click does
  // nothing.
  auto item = [](DbusmenuMenuitem* parent, std::function<void()>* handler) {
    DbusmenuMenuitem* m = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_LABEL, "");
    if (handler)
      g_signal_connect(m, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(Callbacks::activated), handler);
    dbusmenu_menuitem_child_append(parent, m);
    return m;
  };
  n.root_ = dbusmenu_menuitem_new();
  n.status_ = item(n.root_, nullptr);
  // A line of text to read, not to click.
  dbusmenu_menuitem_property_set_bool(n.status_, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
  n.update_ = item(n.root_, &n.handlers_.on_update);
  // Hidden until apply is given an update text.
  dbusmenu_menuitem_property_set_bool(n.update_, DBUSMENU_MENUITEM_PROP_VISIBLE, FALSE);
  n.toggle_ = item(n.root_, &n.handlers_.on_toggle);
  n.show_ = item(n.root_, &n.handlers_.on_show);
  DbusmenuMenuitem* separator = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
  dbusmenu_menuitem_child_append(n.root_, separator);
  // No field keeps the separator, so the root's reference is the only one needed.
  g_object_unref(separator);
  n.quit_ = item(n.root_, &n.handlers_.on_quit);
  n.menu_server_ = dbusmenu_server_new(kTrayMenuPath);
  if (!n.menu_server_) return fail("the tray menu could not be created");
  dbusmenu_server_set_root(n.menu_server_, n.root_);

  // Register now if a panel is there, and again whenever one appears.
  n.watch_id_ = g_bus_watch_name_on_connection(n.bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             Callbacks::register_with_watcher, nullptr, &n, nullptr);
  return {};
}

void TrayIcon::apply(const TrayTexts& t) {
  Native& n = *native_;
  // Before create and after remove there is no menu, and the call does nothing.
  if (!n.root_) return;
  dbusmenu_menuitem_property_set(n.status_, DBUSMENU_MENUITEM_PROP_LABEL, t.status.c_str());
  dbusmenu_menuitem_property_set_bool(n.update_, DBUSMENU_MENUITEM_PROP_VISIBLE, t.update.has_value());
  if (t.update) dbusmenu_menuitem_property_set(n.update_, DBUSMENU_MENUITEM_PROP_LABEL, t.update->c_str());
  dbusmenu_menuitem_property_set(n.toggle_, DBUSMENU_MENUITEM_PROP_LABEL, t.toggle.c_str());
  dbusmenu_menuitem_property_set_bool(n.toggle_, DBUSMENU_MENUITEM_PROP_ENABLED, t.toggle_enabled);
  dbusmenu_menuitem_property_set(n.show_, DBUSMENU_MENUITEM_PROP_LABEL, t.show.c_str());
  dbusmenu_menuitem_property_set(n.quit_, DBUSMENU_MENUITEM_PROP_LABEL, t.quit.c_str());
  // The signal makes panels read ToolTip again, so it is sent only for a changed text and after
  // the new one is stored.
  if (t.tooltip != n.tooltip_) {
    n.tooltip_ = t.tooltip;
    g_dbus_connection_emit_signal(n.bus_, nullptr, kTrayItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr,
                                  nullptr);
  }
}

// May be called at any time and more than once: each thing is released only if held and then
// cleared. The watch, the name and the export go first, as their callbacks use the fields below;
// the connection goes last, as the export is withdrawn through it.
void TrayIcon::remove() {
  Native& n = *native_;
  if (n.watch_id_) g_bus_unwatch_name(n.watch_id_);
  if (n.name_id_) g_bus_unown_name(n.name_id_);
  if (n.registration_) g_dbus_connection_unregister_object(n.bus_, n.registration_);
  n.watch_id_ = n.name_id_ = n.registration_ = 0;
  // Drops the references that create kept for apply; the root still holds the items until it goes
  // too.
  for (DbusmenuMenuitem* m : {n.status_, n.update_, n.toggle_, n.show_, n.quit_})
    if (m) g_object_unref(m);
  n.status_ = n.update_ = n.toggle_ = n.show_ = n.quit_ = nullptr;
  if (n.root_) g_object_unref(n.root_);
  n.root_ = nullptr;
  if (n.menu_server_) g_object_unref(n.menu_server_);
  n.menu_server_ = nullptr;
  if (n.pixmap_) g_variant_unref(n.pixmap_);
  n.pixmap_ = nullptr;
  if (n.bus_) g_object_unref(n.bus_);
  n.bus_ = nullptr;
}

}  // namespace qv::app
