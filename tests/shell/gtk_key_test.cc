// Key presses in the real window: each reaches the page once, a press the page leaves alone
// still gets to the window's own key bindings, and a press the page answers while the window
// is hidden does not cost the first press after the window is shown again. Needs a display.
#include <gdk/gdk.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk_shell_fixture.h"

namespace talvex::shell {
namespace {

// Reports every keydown the page sees. The report goes out from a task after the keydown, so it
// reaches the program after WebKit's answer to the press (the page's messages arrive in the
// order it sends them): a report means the program has dealt with that answer too.
constexpr std::string_view kKeyScript = R"(
const ipc = window.__TALVEX_IPC__;
document.addEventListener('keydown', (event) => setTimeout(() => ipc.invoke('keydown', { key: event.key })));
ipc.invoke('ready', {});
)";

class GtkKeyTest : public GtkShellTest {
 protected:
  // Starts the shell on the key page; its window shown, its view with the keyboard focus.
  ::testing::AssertionResult Start() {
    UsePageScript(kKeyScript);
    MakeShell(Options()).SetCommandHandler([this](const CommandCall& call) {
      if (call.name == "ready") {
        ready_ = true;
      } else if (call.name == "keydown") {
        page_keys_.push_back(std::get<Json>(call.payload).value("key", ""));
      } else {
        return false;
      }
      call.reply.Resolve(nullptr);
      return true;
    });
    if (auto launched = Launch(assets_); !launched) return launched;
    if (!Pump([&] { return ready_; })) return ::testing::AssertionFailure() << "no page";
    window_ = MainWindow();
    if (!window_) return ::testing::AssertionFailure() << "no main window";
    gtk_widget_grab_focus(GTK_WIDGET(window_->web_view()));
    if (!OnScreen()) return ::testing::AssertionFailure() << "the window is not on screen";
    return ::testing::AssertionSuccess();
  }

  bool OnScreen() {
    return Pump([&] {
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_->gtk_window()));
      return gdk_window && gdk_window_is_viewable(gdk_window);
    });
  }

  // A press of `keyval` as the X server's would reach GTK, each with a time of its own.
  void Press(guint keyval) {
    GtkWidget* toplevel = GTK_WIDGET(window_->gtk_window());
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    event->key.time = next_time_ += 100;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    event->key.string = g_strdup("");
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  bool PageSaw(std::size_t keys) {
    return Pump([&] { return page_keys_.size() >= keys; }, std::chrono::seconds(20));
  }

  GtkPlatformWindow* window_ = nullptr;
  std::vector<std::string> page_keys_;
  guint32 next_time_ = 1000;
};

// The window is hidden while the page is still answering a press (as Alt+F4 hides it while the
// page has the Alt): the page's answer finds no window on screen. Shown again, the window's
// next press goes to the page all the same.
TEST_F(GtkKeyTest, APressAnsweredWhileTheWindowIsHiddenCostsNoLaterPress) {
  ASSERT_TRUE(Start());
  Press(GDK_KEY_a);
  window_->Hide();
  ASSERT_TRUE(PageSaw(1)) << "the page never saw the press";

  window_->Show();
  ASSERT_TRUE(OnScreen());
  Press(GDK_KEY_b);
  EXPECT_TRUE(PageSaw(2))
      << "the first press after showing the window again never reached the page";
  EXPECT_THAT(page_keys_, ::testing::ElementsAre("a", "b"));
}

// A press the page leaves alone comes back to the window's own key handling, once, and the page
// had it once.
TEST_F(GtkKeyTest, APressThePageLeavesAloneReachesTheWindowOnceAfterThePage) {
  ASSERT_TRUE(Start());
  int window_saw_c = 0;
  auto on_key = +[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
    if (event->keyval == GDK_KEY_c) ++*static_cast<int*>(data);
    return FALSE;
  };
  g_signal_connect(window_->gtk_window(), "key-press-event", G_CALLBACK(on_key), &window_saw_c);

  Press(GDK_KEY_c);
  ASSERT_TRUE(PageSaw(1));
  // The window had the press on its way to the page, and again with the page's answer.
  EXPECT_EQ(window_saw_c, 2);
  // One more press, to show that nothing sends the first one to the page again.
  Press(GDK_KEY_d);
  ASSERT_TRUE(PageSaw(2));
  EXPECT_THAT(page_keys_, ::testing::ElementsAre("c", "d"));
  EXPECT_EQ(window_saw_c, 2);
  g_signal_handlers_disconnect_by_data(window_->gtk_window(), &window_saw_c);
}

}  // namespace
}  // namespace talvex::shell
