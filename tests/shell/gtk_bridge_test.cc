// The real bridge: a GTK window with a WebKit web view loads a page of a test asset table over
// the talvex-app:// scheme, and a command and an event make the round trip through the injected
// script and the message handler. Needs a display (runs under xvfb-run).
#include <brotli/encode.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/assets.h"
#include "gtk_shell_fixture.h"
#include "shell/gtk_platform.h"
#include "shell/platform_gtk.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "support/webkit_children.h"

namespace talvex::shell {
namespace {

// Calls a command, a refused shell command, registers a listener, reports, then answers each
// event with a command of its own. Leaving the origin is attempted and must be denied.
constexpr std::string_view kScript = R"(
const ipc = window.__TALVEX_IPC__;
if (!ipc) {
  window.webkit.messageHandlers.talvex.postMessage(JSON.stringify({ cmd: 'no_bridge' }));
} else {
  (async () => {
    const echoed = await ipc.invoke('echo', { n: 41, text: 'grüße' });
    let refused = null;
    try { await ipc.invoke('plugin:window|set_title', { label: ipc.label, value: 'x' }); } catch (e) { refused = e; }
    let missing = null;
    try { await ipc.invoke('no_such_command'); } catch (e) { missing = e; }
    const handler = ipc.transformCallback((event) => { ipc.invoke('got', event); });
    const id = await ipc.invoke('plugin:event|listen', { event: 'ping', target: { kind: 'Any' }, handler });
    let replaced = true;
    try { window.__TALVEX_IPC__ = null; } catch (e) {}
    replaced = window.__TALVEX_IPC__ !== ipc;
    await ipc.invoke('ready', { label: ipc.label, echoed, refused, missing, id, frozen: Object.isFrozen(ipc), replaced });
    window.location.href = 'https://example.com/elsewhere';
  })().catch((e) => ipc.invoke('failed', { error: String(e) }));
}
)";

// The bridge tests' page runs kScript unless a test chooses another.
class GtkBridgeTest : public GtkShellTest {
 protected:
  void SetUp() override {
    GtkShellTest::SetUp();
    UsePageScript(kScript);
  }
};

TEST_F(GtkBridgeTest, CommandAndEventRoundTripThroughTheRealBridge) {
  Shell& shell = MakeShell(Options());
  std::optional<Json> ready, got, failure;
  shell.SetCommandHandler([&](CommandCall call) {
    Json args = std::get<Json>(call.payload);
    if (call.name == "echo") {
      call.reply.Resolve(args);
    } else if (call.name == "ready") {
      ready = args;
      call.reply.Resolve(nullptr);
    } else if (call.name == "got") {
      got = args;
      call.reply.Resolve(nullptr);
    } else if (call.name == "failed" || call.name == "no_bridge") {
      failure = Json{{"cmd", call.name}, {"args", args}};
      call.reply.Resolve(nullptr);
    } else {
      return false;
    }
    return true;
  });
  ASSERT_TRUE(Launch(assets_));

  ASSERT_TRUE(Pump([&] { return ready.has_value() || failure.has_value(); }))
      << "the page never reported";
  ASSERT_FALSE(failure.has_value()) << failure->dump();
  EXPECT_EQ((*ready)["label"], "main");
  EXPECT_EQ((*ready)["echoed"], (Json{{"n", 41}, {"text", "grüße"}}));
  EXPECT_EQ((*ready)["refused"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ((*ready)["missing"], "Command no_such_command not found");
  EXPECT_EQ((*ready)["frozen"], true);
  EXPECT_EQ((*ready)["replaced"], false);

  shell.Emit("ping", Json{{"seq", 1}, {"bad", std::string("\xff")}});
  ASSERT_TRUE(Pump([&] { return got.has_value(); })) << "the event never came back";
  EXPECT_EQ((*got)["event"], "ping");
  EXPECT_EQ((*got)["id"], (*ready)["id"]);
  EXPECT_EQ((*got)["payload"], (Json{{"seq", 1}, {"bad", "\xEF\xBF\xBD"}}));

  // The page's attempt to leave was denied: it still shows our page, and the address went to the
  // system's opener instead.
  ASSERT_TRUE(Pump([&] { return !opened_.empty(); }));
  PlatformWindow* window = shell.platform().FindWindow("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->CurrentUri(), "talvex-app://localhost/index.html");
  EXPECT_THAT(opened_, ::testing::ElementsAre("https://example.com/elsewhere"));
}

// Work that a shell hands to the main loop and that has not run when the shell is destroyed is
// dropped: the process's main loop outlives the shell, and the next shell must not find it.
TEST_F(GtkBridgeTest, WorkLeftByADestroyedShellNeverRuns) {
  bool ran = false;
  MakeShell(Options()).PostToMain([&ran] { ran = true; });
  shell_.reset();
  for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, FALSE); ++turn) {
  }
  EXPECT_FALSE(ran);
}

// The program's own embedded page loads in the real window and reaches the back end: it asks
// for the settings and listens to the recording events.
TEST_F(GtkBridgeTest, TheEmbeddedPageLoadsAndCallsTheBackEnd) {
  std::vector<std::string> calls;
  MakeShell(Options()).SetCommandHandler([&](const CommandCall& call) {
    calls.push_back(call.name);
    call.reply.Reject("not in this test");
    return true;
  });
  ASSERT_TRUE(Launch(config::BuiltinAssets()));
  EXPECT_TRUE(Pump([&] {
    return std::find(calls.begin(), calls.end(), "get_settings") != calls.end();
  })) << "the page never asked for the settings";
}

// Reports the label of the window the page runs in and the query of its address.
constexpr std::string_view kLabelScript = R"(
window.__TALVEX_IPC__.invoke('ready', { label: window.__TALVEX_IPC__.label, search: window.location.search });
)";

// The processes below this one whose name is WebKit's web process.
std::set<pid_t> WebProcessesBelow(pid_t ancestor) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const testing::ProcessStat& stat : testing::ProcessStats()) {
    parent[stat.pid] = stat.parent;
    name[stat.pid] = stat.name;
  }
  std::set<pid_t> found;
  for (const auto& [pid, comm] : name) {
    if (comm != "WebKitWebProces") continue;
    for (pid_t up = parent[pid]; up > 1; up = parent.count(up) ? parent[up] : 0) {
      if (up == ancestor) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

using LoadEvents = std::vector<std::pair<std::string, WebKitLoadEvent>>;

// Records the load events of a window's view as (label, event).
void RecordLoads(PlatformWindow* window, LoadEvents& events) {
  struct Recorder {
    std::string label;
    LoadEvents* events;
  };
  g_signal_connect_data(
      dynamic_cast<GtkPlatformWindow*>(window)->web_view(), "load-changed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* recorder = static_cast<Recorder*>(data);
        recorder->events->emplace_back(recorder->label, event);
      }),
      new Recorder{window->label(), &events},
      [](gpointer data, GClosure*) { delete static_cast<Recorder*>(data); }, G_CONNECT_DEFAULT);
}

// A second window's page runs in the web process of the first: one process for both pages, each
// with its own bridge (its own label) and its own settings. It starts loading once the first
// window's page has finished loading.
TEST_F(GtkBridgeTest, ASecondWindowsPageRunsInTheFirstWindowsWebProcess) {
  UsePageScript(kLabelScript);
  const std::set<pid_t> earlier = WebProcessesBelow(getpid());
  GtkPlatformOptions options = Options();
  options.peer_load_wait = std::chrono::hours(1);  // only the first page's end can start the load
  Shell& shell = MakeShell(std::move(options));
  std::map<std::string, Json> ready;
  shell.SetCommandHandler([&](CommandCall call) {
    if (call.name != "ready") return false;
    Json args = std::get<Json>(call.payload);
    ready[args["label"].get<std::string>()] = args;
    call.reply.Resolve(nullptr);
    return true;
  });
  ASSERT_TRUE(Launch(assets_));
  ASSERT_TRUE(shell.CreateWindow(OverlayWindow()).has_value());
  LoadEvents loads;
  RecordLoads(shell.platform().FindWindow("main"), loads);
  RecordLoads(shell.platform().FindWindow("overlay"), loads);
  ASSERT_TRUE(Pump([&] { return ready.size() == 2; })) << "pages that reported: " << ready.size();
  EXPECT_EQ(ready["main"]["search"], "");
  EXPECT_EQ(ready["overlay"]["search"], "?window=overlay");
  const auto at = [&](const std::string& label, WebKitLoadEvent event) {
    return std::find(loads.begin(), loads.end(), std::make_pair(label, event)) - loads.begin();
  };
  ASSERT_LT(at("main", WEBKIT_LOAD_FINISHED), static_cast<std::ptrdiff_t>(loads.size()));
  EXPECT_LT(at("main", WEBKIT_LOAD_FINISHED), at("overlay", WEBKIT_LOAD_STARTED));

  std::set<pid_t> started;
  for (pid_t pid : WebProcessesBelow(getpid())) {
    if (!earlier.count(pid)) started.insert(pid);
  }
  EXPECT_EQ(started.size(), 1u) << "web processes started for the two windows";

  auto* main_window = dynamic_cast<GtkPlatformWindow*>(shell.platform().FindWindow("main"));
  auto* overlay_window = dynamic_cast<GtkPlatformWindow*>(shell.platform().FindWindow("overlay"));
  ASSERT_NE(main_window, nullptr);
  ASSERT_NE(overlay_window, nullptr);
  EXPECT_EQ(webkit_web_view_get_context(main_window->web_view()),
            webkit_web_view_get_context(overlay_window->web_view()));
  EXPECT_NE(webkit_web_view_get_settings(main_window->web_view()),
            webkit_web_view_get_settings(overlay_window->web_view()));
  EXPECT_NE(webkit_web_view_get_user_content_manager(main_window->web_view()),
            webkit_web_view_get_user_content_manager(overlay_window->web_view()));
}

// The environment a process was started with, as name=value entries.
std::vector<std::string> EnvironmentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(file, entry, '\0');) entries.push_back(entry);
  return entries;
}

// The web process a window's page runs in keeps its heap's trim threshold fixed, so that what a
// page's load frees goes back to the system.
TEST_F(GtkBridgeTest, TheWebProcessStartsWithAFixedHeapTrimThreshold) {
  UsePageScript(kLabelScript);
  const std::set<pid_t> earlier = WebProcessesBelow(getpid());
  std::optional<Json> ready;
  MakeShell(Options()).SetCommandHandler([&](CommandCall call) {
    if (call.name != "ready") return false;
    ready = std::get<Json>(call.payload);
    call.reply.Resolve(nullptr);
    return true;
  });
  ASSERT_TRUE(Launch(assets_));
  ASSERT_TRUE(Pump([&] { return ready.has_value(); })) << "the page never reported";

  std::vector<pid_t> started;
  for (pid_t pid : WebProcessesBelow(getpid())) {
    if (!earlier.count(pid)) started.push_back(pid);
  }
  ASSERT_EQ(started.size(), 1u) << "web processes started for the window";
  std::optional<std::string> tunables;
  for (const auto& entry : EnvironmentOf(started.front())) {
    if (entry.rfind("GLIBC_TUNABLES=", 0) == 0) tunables = entry.substr(15);
  }
  ASSERT_TRUE(tunables.has_value()) << "the web process has no GLIBC_TUNABLES";
  EXPECT_THAT(":" + *tunables, ::testing::HasSubstr(":glibc.malloc.trim_threshold="));
}

// A second window whose page waits for the first window's page still gets its page when the
// first window goes before its page has loaded.
TEST_F(GtkBridgeTest, ASecondWindowsPageLoadsWhenTheFirstWindowGoesFirst) {
  UsePageScript(kLabelScript);
  GtkPlatformOptions options = Options();
  options.peer_load_wait =
      std::chrono::hours(1);  // only the first window's going can start the load
  Shell& shell = MakeShell(std::move(options));
  std::vector<std::string> reported;
  shell.SetCommandHandler([&](CommandCall call) {
    if (call.name != "ready") return false;
    reported.push_back(std::get<Json>(call.payload)["label"].get<std::string>());
    call.reply.Resolve(nullptr);
    return true;
  });
  ASSERT_TRUE(Launch(assets_));
  ASSERT_TRUE(shell.CreateWindow(OverlayWindow()).has_value());
  shell.platform().FindWindow("main")->Destroy();
  ASSERT_TRUE(Pump([&] { return !reported.empty(); })) << "the second window's page never reported";
  EXPECT_THAT(reported, ::testing::ElementsAre("overlay"));
}

// Links that open in a new window, clicked as a person clicks them: the address goes to the
// system's opener after the shell-open check, no second web view is made, and the page stays.
constexpr std::string_view kLinksScript = R"(
const place = (el, top) => {
  el.style.cssText = 'position:fixed;left:40px;width:200px;height:60px;display:block;top:' + top + 'px';
  document.body.appendChild(el);
};
const link = (href, top) => {
  const a = document.createElement('a');
  a.href = href;
  a.target = '_blank';
  a.textContent = href;
  place(a, top);
};
link('https://example.com/blank', 40);
link('file:///etc/passwd', 120);
const button = document.createElement('button');
button.textContent = 'open';
button.onclick = () => window.open('https://example.com/opened', '_blank');
place(button, 200);
link('mailto:support@example.com', 280);
window.__TALVEX_IPC__.invoke('ready', {});
)";

// A pointer move, press and release at (x, y) of the web view, delivered as GTK delivers them.
void ClickAt(GtkWidget* widget, double x, double y, guint button) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  // Places `event` at (x, y) of the window, from the pointer, and delivers it; `fields` is its
  // motion or button part, which share these members.
  auto deliver = [&](GdkEvent* event, auto& fields) {
    fields.window = GDK_WINDOW(g_object_ref(window));
    fields.send_event = TRUE;
    fields.time = GDK_CURRENT_TIME;
    fields.x = x;
    fields.y = y;
    fields.x_root = origin_x + x;
    fields.y_root = origin_y + y;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  deliver(motion, motion->motion);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.button = button;
    event->button.state =
        type == GDK_BUTTON_RELEASE ? (button == 1 ? GDK_BUTTON1_MASK : GDK_BUTTON2_MASK) : 0;
    deliver(event, event->button);
  }
}

TEST_F(GtkBridgeTest, LinksForANewWindowGoToTheSystemOpenerAndOpenNoWebView) {
  UsePageScript(kLinksScript);
  ASSERT_TRUE(StartUntilReady(Options()));
  GtkPlatformWindow* window = MainWindow();
  ASSERT_NE(window, nullptr);
  GtkWidget* view = GTK_WIDGET(window->web_view());
  ASSERT_TRUE(Pump([&] { return gtk_widget_get_mapped(view); }));
  const auto toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    const guint count = g_list_length(list);
    g_list_free(list);
    return count;
  };
  const guint windows_before = toplevels();

  ClickAt(view, 100, 70, 1);   // a web link
  ClickAt(view, 100, 150, 1);  // a file address: refused by the check
  ClickAt(view, 100, 230, 1);  // window.open from a click
  ClickAt(view, 100, 310, 2);  // a mail link, middle button
  ASSERT_TRUE(Pump([&] { return opened_.size() >= 3; }, std::chrono::seconds(20)))
      << "opened: " << ::testing::PrintToString(opened_);
  // Give a late or doubled delivery the chance to show itself.
  Pump([] { return false; }, std::chrono::seconds(1));
  EXPECT_THAT(opened_,
              ::testing::ElementsAre("https://example.com/blank", "https://example.com/opened",
                                     "mailto:support@example.com"));
  EXPECT_EQ(toplevels(), windows_before);
  EXPECT_EQ(window->CurrentUri(), "talvex-app://localhost/index.html");
}

// A text file the page makes and hands to the download handling, as the log viewer does: saved
// in the downloads folder under the page's name for it, and the page stays where it is.
constexpr std::string_view kDownloadScript = R"(
const url = URL.createObjectURL(new Blob(['first line\nsecond line'], { type: 'text/plain' }));
const link = document.createElement('a');
link.href = url;
link.download = 'talvex-logs-2026-01-05-14-03-07.txt';
document.body.appendChild(link);
link.click();
window.__TALVEX_IPC__.invoke('ready', {});
)";

TEST_F(GtkBridgeTest, AFileThePageMakesIsSavedInTheDownloadsFolder) {
  UsePageScript(kDownloadScript);
  GtkPlatformOptions options = Options();
  options.downloads_dir = root_ / "downloads";
  ASSERT_TRUE(StartUntilReady(std::move(options)));
  const auto saved = root_ / "downloads" / "talvex-logs-2026-01-05-14-03-07.txt";
  const auto contents = [&]() -> std::string {
    std::ifstream in(saved);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(
      Pump([&] { return contents() == "first line\nsecond line"; }, std::chrono::seconds(20)))
      << "in the downloads folder: " << ::testing::PrintToString([&] {
           std::vector<std::string> names;
           std::error_code ignored;
           for (const auto& entry :
                std::filesystem::directory_iterator(root_ / "downloads", ignored)) {
             names.push_back(entry.path().filename().string());
           }
           return names;
         }());
  GtkPlatformWindow* window = MainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->CurrentUri(), "talvex-app://localhost/index.html");
  EXPECT_THAT(opened_, ::testing::IsEmpty());
}

}  // namespace
}  // namespace talvex::shell
