// The floor that the desktop program's start-up and memory are measured against: two bare
// WebKitGTK views, a main window of 1000 x 700 and a hidden undecorated overlay of 160 x 44,
// sharing one persistent web context, loading a small page from a custom secure scheme that
// answers the page's first message through a reply handler. Nothing of Talvex is linked.
//
//   bare_webviews DATA_DIR [--one-process] [--pages=DIST [--signed-in]] [--only=main|overlay]
//       prints "FIRST" on standard output when the first loaded page's first message arrives,
//       then runs until it is ended. Each view has a web process of its own, or with
//       --one-process the overlay's view shares the main view's process (as the program's
//       windows do).
//
//       --pages=DIST serves the built front end (the files of web/dist) in place of the bare
//       page, the way the program's windows load it: the program's scheme and host, its page
//       bridge script injected at document start, the overlay's page loaded once the main
//       page has loaded, the web processes' malloc tunable. A stand-in of the back end answers
//       the pages' calls as the program does on a new data folder (default settings, nobody
//       signed in; with --signed-in, a user with an empty history). That separates what our
//       pages cost in the web process from what the program itself adds.
//
//       --only loads one of the two pages (the other view is made and left empty).
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Bare</title></head>
<body><div id="root">bare</div><script>
window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({cmd: 'first', args: {}}))
  .then(() => { document.getElementById('root').textContent = 'answered'; });
</script></body></html>
)";

// What the program's back end answers on a new data folder, in its reply envelope.
constexpr std::string_view kDefaultSettings =
    R"({"ok":true,"value":{"hotkeyPushToTalk":"Ctrl+Space","hotkeyToggle":"Ctrl+Alt+Space",)"
    R"("whisperModel":"auto","llmCleanupEnabled":false,"llmProvider":"none","groqApiKey":"",)"
    R"("overlayPosition":"bottom-center","overlayDurationMs":3000,"autoStart":false}})";
constexpr std::string_view kUser =
    R"({"ok":true,"value":{"id":"bench-user","email":"bench@example.test","name":"Bench"}})";
constexpr std::string_view kEmptyStats =
    R"({"ok":true,"value":{"total_transcriptions":0,"total_words":0,"total_duration_ms":0,)"
    R"("streak_days":0,"average_wpm":0}})";
constexpr std::string_view kNull = R"({"ok":true,"value":null})";

struct Options {
  bool one_process = false;
  std::string pages;  // the built front end's folder, or empty for the bare page
  bool signed_in = false;
  std::string only;  // "main", "overlay" or empty for both
};

Options options;
std::string bridge_script;  // the program's page bridge, read from its source
std::map<std::string, GMappedFile*, std::less<>> served_files;

const char* ContentType(std::string_view path) {
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "text/html";
}

// A file of the built front end, mapped once and served from the mapping, as the program
// serves its files from its read-only data; an unknown path gets index.html.
GBytes* ServedFile(std::string path) {
  if (path.empty() || path == "/") path = "/index.html";
  auto found = served_files.find(path);
  if (found == served_files.end()) {
    GMappedFile* file = g_mapped_file_new((options.pages + path).c_str(), FALSE, nullptr);
    if (!file) return path == "/index.html" ? nullptr : ServedFile("/index.html");
    found = served_files.emplace(path, file).first;
  }
  return g_mapped_file_get_bytes(found->second);
}

void OnScheme(WebKitURISchemeRequest* request, gpointer) {
  GBytes* bytes = nullptr;
  const char* type = "text/html";
  if (options.pages.empty()) {
    bytes = g_bytes_new_static(kPage.data(), kPage.size());
  } else {
    const char* path = webkit_uri_scheme_request_get_path(request);
    bytes = ServedFile(path ? path : "/");
    type = ContentType(path ? path : "");
  }
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The name of the command in a page's message: {"cmd":"NAME",...} as the bridge writes it.
std::string_view CommandOf(std::string_view message) {
  constexpr std::string_view kKey = R"("cmd":")";
  const auto at = message.find(kKey);
  if (at == std::string_view::npos) return {};
  const auto from = at + kKey.size();
  const auto to = message.find('"', from);
  return to == std::string_view::npos ? std::string_view{} : message.substr(from, to - from);
}

// The stand-in back end's answer to one of the pages' commands.
std::string AnswerTo(std::string_view command) {
  static int next_listener = 1;
  if (command == "get_settings") return std::string(kDefaultSettings);
  if (command == "get_current_user") return std::string(options.signed_in ? kUser : kNull);
  if (command == "get_transcription_stats") return std::string(kEmptyStats);
  if (command == "get_recent_transcriptions" || command == "get_whisper_models")
    return R"({"ok":true,"value":[]})";
  if (command == "is_whisper_cli_installed" || command == "plugin:window|is_maximized")
    return R"({"ok":true,"value":false})";
  if (command == "plugin:event|listen")
    return R"({"ok":true,"value":)" + std::to_string(next_listener++) + "}";
  return std::string(kNull);
}

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer) {
  static bool reported = false;
  if (!reported) {
    reported = true;
    std::printf("FIRST\n");
    std::fflush(stdout);
  }
  std::string answer(kNull);
  if (!options.pages.empty() && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    answer = AnswerTo(CommandOf(text ? text : ""));
    g_free(text);
  }
  JSCValue* reply_value = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, reply_value);
  g_object_unref(reply_value);
  return TRUE;
}

// A view of `context`, or one in the web process of `related` when that is given.
GtkWidget* MakeView(WebKitWebContext* context, const char* label, GtkWidget* related = nullptr) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* channel = options.pages.empty() ? "bridge" : "talvex";
  if (!options.pages.empty()) {
    static const char* const kAllowed[] = {"talvex-app://localhost/*", nullptr};
    const std::string source = "(" + bridge_script + ")(\"" + label + "\");";
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(OnMessage), nullptr);
  GtkWidget* view = GTK_WIDGET(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", content, nullptr));
  g_object_unref(content);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      g_getenv("BARE_WEBVIEWS_CONSOLE") != nullptr);
  return view;
}

std::string PageUri(bool overlay, bool opaque) {
  const std::string base = options.pages.empty() ? "bare-app://localhost/index.html"
                                                 : "talvex-app://localhost/index.html";
  if (!overlay) return base;
  return base + "?window=overlay" + (opaque ? "&opaque=1" : "");
}

bool ParseOptions(int argc, char** argv) {
  if (argc < 2) return false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--one-process") {
      options.one_process = true;
    } else if (arg.starts_with("--pages=")) {
      options.pages = arg.substr(8);
    } else if (arg == "--signed-in") {
      options.signed_in = true;
    } else if (arg == "--only=main" || arg == "--only=overlay") {
      options.only = arg.substr(7);
    } else {
      return false;
    }
  }
  return !options.signed_in || !options.pages.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv)) {
    std::fprintf(stderr,
                 "usage: bare_webviews DATA_DIR [--one-process] [--pages=DIST [--signed-in]] "
                 "[--only=main|overlay]\n");
    return 2;
  }
  if (!options.pages.empty()) {
    gchar* text = nullptr;
    if (!g_file_get_contents(BRIDGE_SCRIPT, &text, nullptr, nullptr)) {
      std::fprintf(stderr, "bare_webviews: cannot read %s\n", BRIDGE_SCRIPT);
      return 1;
    }
    bridge_script = text;
    g_free(text);
    // The program's setting for its web processes (which inherit the environment).
    setenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072", 0);
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_webviews: cannot open the display\n");
    return 1;
  }
  const std::string data = std::string(argv[1]) + "/storage";
  const std::string cache = std::string(argv[1]) + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const char* scheme = options.pages.empty() ? "bare-app" : "talvex-app";
  webkit_web_context_register_uri_scheme(context, scheme, &OnScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(main_window), 1000, 700);
  if (!options.pages.empty()) gtk_window_set_decorated(GTK_WINDOW(main_window), FALSE);
  GtkWidget* main_view = MakeView(context, "main");
  gtk_container_add(GTK_CONTAINER(main_window), main_view);
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(main_window);

  GtkWidget* overlay = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(overlay), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(overlay), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(overlay), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(overlay), TRUE);
  // The program's overlay page is opaque on a screen that cannot blend a see-through window.
  GdkScreen* screen = gtk_widget_get_screen(overlay);
  const bool opaque =
      gdk_screen_get_rgba_visual(screen) == nullptr || !gdk_screen_is_composited(screen);
  GtkWidget* overlay_view = MakeView(context, "overlay", options.one_process ? main_view : nullptr);
  if (!options.pages.empty() && !opaque) {
    gtk_widget_set_visual(overlay, gdk_screen_get_rgba_visual(screen));
    gtk_widget_set_app_paintable(overlay, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(overlay_view), &clear);
  }
  gtk_widget_set_size_request(overlay_view, 160, 44);
  gtk_container_add(GTK_CONTAINER(overlay), overlay_view);
  gtk_widget_show(overlay_view);  // the window itself stays hidden, as the program's overlay does

  static std::string overlay_uri = PageUri(true, opaque);
  if (options.only != "overlay")
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(main_view), PageUri(false, opaque).c_str());
  if (options.only != "main" && (options.pages.empty() || options.only == "overlay")) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(overlay_view), overlay_uri.c_str());
  } else if (options.only != "main") {
    // As the program does: the overlay's page waits for the main page, which a person waits for.
    g_signal_connect(main_view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer view) {
                       static bool loaded = false;
                       if (event != WEBKIT_LOAD_FINISHED || loaded) return;
                       loaded = true;
                       webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), overlay_uri.c_str());
                     }),
                     overlay_view);
  }

  gtk_main();
  return 0;
}
