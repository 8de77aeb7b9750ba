// The tray: a StatusNotifier item through libayatana-appindicator where a StatusNotifier host
// runs, otherwise a GtkStatusIcon (the XEmbed tray).
//
// A StatusNotifier item cannot tell a left click from a right one: its host opens the menu on
// either, so there the icon handler never sees a click.
//
// libayatana-appindicator is opened once a StatusNotifier host is found: it and the five
// libraries it brings stay out of a start that has no such host, and out of every start's
// symbol binding before the windows are made.
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>

#include "base/log.h"
#include "base/shared_library.h"
#include "shell/platform_gtk.h"

namespace talvex::shell {

struct GtkTray {
  TrayConfig config;
  GtkWidget* menu = nullptr;  // owned (ref-sunk)
  AppIndicator* indicator = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  GdkPixbuf* pixbuf = nullptr;    // owned; the image until the icon is shown
  GCancellable* probe = nullptr;  // owned; the look-up of a StatusNotifier host
  std::filesystem::path icon_file;

  ~GtkTray() {
    if (probe) {
      g_cancellable_cancel(probe);
      g_object_unref(probe);
    }
    if (pixbuf) g_object_unref(pixbuf);
    if (indicator) g_object_unref(indicator);
    if (status_icon) g_object_unref(status_icon);
    if (menu) g_object_unref(menu);
    std::error_code ignored;
    if (!icon_file.empty()) std::filesystem::remove(icon_file, ignored);
  }
};

void GtkTrayDeleter::operator()(GtkTray* tray) const {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  delete tray;
}

namespace {

struct AppIndicatorLibrary {
  decltype(&app_indicator_new) make;
  decltype(&app_indicator_set_title) set_title;
  decltype(&app_indicator_set_menu) set_menu;
  decltype(&app_indicator_set_status) set_status;
};

// Opened and bound once for the process, or why it could not be. Main thread.
const Result<const AppIndicatorLibrary*>& LoadAppIndicator() {
  return LoadOnce<AppIndicatorLibrary>(
      "libayatana-appindicator3.so.1",
      [](const SharedLibrary& library, AppIndicatorLibrary& indicator) -> Result<void> {
        RETURN_IF_ERROR(library.Bind(indicator.make, "app_indicator_new"));
        RETURN_IF_ERROR(library.Bind(indicator.set_title, "app_indicator_set_title"));
        RETURN_IF_ERROR(library.Bind(indicator.set_menu, "app_indicator_set_menu"));
        return library.Bind(indicator.set_status, "app_indicator_set_status");
      });
}

void OnMenuItem(GtkMenuItem* item, gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto* tray = static_cast<GtkTray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "talvex-id"));
  if (id && tray->config.on_menu) tray->config.on_menu(id);
}

GtkWidget* BuildMenu(GtkTray* tray) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuItem& entry : tray->config.items) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data_full(G_OBJECT(item), "talvex-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(OnMenuItem), tray);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);
  return menu;
}

MouseButton ButtonOf(guint button) {
  if (button == 3) return MouseButton::kRight;
  if (button == 2) return MouseButton::kMiddle;
  return MouseButton::kLeft;
}

gboolean OnStatusIconButton(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto* tray = static_cast<GtkTray*>(data);
  TrayIconEvent report;
  report.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEventKind::kDoubleClick
                                                 : TrayIconEventKind::kClick;
  report.button = ButtonOf(event->button);
  report.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::kUp : ButtonState::kDown;
  if (tray->config.on_icon) tray->config.on_icon(report);
  bool opens_menu = event->button == 3 || (tray->config.menu_on_left_click && event->button == 1);
  if (opens_menu && event->type == GDK_BUTTON_RELEASE) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(event));
  }
  return TRUE;
}

// The item takes its icon from a file. False, with the reason logged, when the library cannot be
// opened or the file cannot be written.
bool ShowIndicator(GtkTray* tray) {
  const auto& library = LoadAppIndicator();
  if (!library) {
    log::Console(log::kMain).error("No StatusNotifier item: {}", library.error().text());
    return false;
  }
  const AppIndicatorLibrary& indicator = **library;
  const char* runtime = g_get_user_runtime_dir();
  tray->icon_file =
      std::filesystem::path(runtime) / ("talvex-tray-" + std::to_string(getpid()) + ".png");
  GError* error = nullptr;
  if (!gdk_pixbuf_save(tray->pixbuf, tray->icon_file.c_str(), "png", &error, nullptr)) {
    log::Console(log::kMain)
        .error("Failed to write the tray icon: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
    tray->icon_file.clear();
    return false;
  }
  tray->indicator = indicator.make(tray->config.id.c_str(), tray->icon_file.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  indicator.set_title(tray->indicator, tray->config.tooltip.c_str());
  indicator.set_menu(tray->indicator, GTK_MENU(tray->menu));
  indicator.set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

void ShowStatusIcon(GtkTray* tray) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  tray->status_icon = gtk_status_icon_new_from_pixbuf(tray->pixbuf);
  gtk_status_icon_set_tooltip_text(tray->status_icon, tray->config.tooltip.c_str());
  gtk_status_icon_set_title(tray->status_icon, tray->config.tooltip.c_str());
  gtk_status_icon_set_name(tray->status_icon, tray->config.id.c_str());
  gtk_status_icon_set_visible(tray->status_icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(tray->status_icon, "button-press-event", G_CALLBACK(OnStatusIconButton), tray);
  g_signal_connect(tray->status_icon, "button-release-event", G_CALLBACK(OnStatusIconButton), tray);
}

// Ends the look-up: the StatusNotifier item where a host runs, else the XEmbed icon.
void Show(GtkTray* tray, bool host_runs) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  g_clear_object(&tray->probe);
  if (!host_runs || !ShowIndicator(tray)) ShowStatusIcon(tray);
  g_clear_object(&tray->pixbuf);
}

// The look-up never holds up the main loop: the session bus is found on a worker thread (where
// no bus address is set, finding it means starting dbus-launch and waiting for it, tens of
// milliseconds), and the question to the bus is asked asynchronously. The callbacks find the
// tray through the probe, which the tray cancels when it goes first.
struct Probe {
  GCancellable* cancellable;  // a reference of its own
  GtkTray* tray;
};

void OnNameHasOwner(GObject* source, GAsyncResult* result, gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  g_clear_error(&error);
  gboolean has_owner = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &has_owner);
    g_variant_unref(reply);
  }
  if (!g_cancellable_is_cancelled(probe->cancellable)) Show(probe->tray, has_owner);
  g_object_unref(probe->cancellable);
}

// Worker thread: the session bus connection, or the error.
void FindSessionBus(GTask* task, gpointer, gpointer, GCancellable* cancellable) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
  if (bus) {
    g_task_return_pointer(task, bus, g_object_unref);
  } else {
    g_task_return_error(task, error);
  }
}

// Main thread, once FindSessionBus has ended.
void OnSessionBus(GObject*, GAsyncResult* result, gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  auto* bus = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &error));
  g_clear_error(&error);
  if (bus && !g_cancellable_is_cancelled(probe->cancellable)) {
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                           G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, probe->cancellable,
                           &OnNameHasOwner, probe);
    g_object_unref(bus);
    return;
  }
  if (bus) g_object_unref(bus);
  if (!g_cancellable_is_cancelled(probe->cancellable)) Show(probe->tray, false);
  g_object_unref(probe->cancellable);
  delete probe;
}

}  // namespace

Result<void> GtkPlatform::CreateTray(const TrayConfig& config) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  auto tray = std::unique_ptr<GtkTray, GtkTrayDeleter>(new GtkTray{config});
  tray->menu = BuildMenu(tray.get());
  tray->pixbuf = PixbufFromIcon(config.icon);
  if (!tray->pixbuf) return Fail("the tray icon has no image");
  tray->probe = g_cancellable_new();
  GTask* find = g_task_new(nullptr, tray->probe, &OnSessionBus,
                           new Probe{G_CANCELLABLE(g_object_ref(tray->probe)), tray.get()});
  g_task_run_in_thread(find, &FindSessionBus);
  g_object_unref(find);
  tray_ = std::move(tray);
  return Ok();
}

}  // namespace talvex::shell
