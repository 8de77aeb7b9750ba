// The floor that the desktop program's start-up and memory are measured against: two bare
// WebKitGTK views, a main window of 1000 x 700 and a hidden undecorated overlay of 160 x 44,
// sharing one persistent web context, loading a small page from a custom secure scheme that
// answers the page's first message through a reply handler. Nothing of Talvex is linked.
//
//   bare_webviews DATA_DIR [--one-process]
//       prints "FIRST" on standard output when the main page's first message arrives, then runs
//       until it is ended. Each view has a web process of its own, or with --one-process the
//       overlay's view shares the main view's process (as the program's windows do).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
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

void OnScheme(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kPage.data(), static_cast<gssize>(kPage.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(kPage.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean OnMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply,
                   gpointer label) {
  static bool reported = false;
  if (!reported && std::string_view(static_cast<const char*>(label)) == "main") {
    reported = true;
    std::printf("FIRST\n");
    std::fflush(stdout);
  }
  JSCContext* context = jsc_context_new();
  JSCValue* answer = jsc_value_new_string(context, R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_object_unref(context);
  return TRUE;
}

// A view of `context`, or one in the web process of `related` when that is given.
GtkWidget* MakeView(WebKitWebContext* context, const char* label, const char* uri,
                    GtkWidget* related = nullptr) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bridge",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bridge", G_CALLBACK(OnMessage),
                   const_cast<char*>(label));
  GtkWidget* view = GTK_WIDGET(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", content, nullptr));
  g_object_unref(content);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      g_getenv("BARE_WEBVIEWS_CONSOLE") != nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  const bool one_process = argc == 3 && std::string_view(argv[2]) == "--one-process";
  if (argc != 2 && !one_process) {
    std::fprintf(stderr, "usage: bare_webviews DATA_DIR [--one-process]\n");
    return 2;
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
  webkit_web_context_register_uri_scheme(context, "bare-app", &OnScheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare-app");

  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(main_window), 1000, 700);
  GtkWidget* main_view = MakeView(context, "main", "bare-app://localhost/index.html");
  gtk_container_add(GTK_CONTAINER(main_window), main_view);
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(main_window);

  GtkWidget* overlay = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(overlay), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(overlay), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(overlay), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(overlay), TRUE);
  GtkWidget* overlay_view =
      MakeView(context, "overlay", "bare-app://localhost/index.html?window=overlay",
               one_process ? main_view : nullptr);
  gtk_widget_set_size_request(overlay_view, 160, 44);
  gtk_container_add(GTK_CONTAINER(overlay), overlay_view);
  gtk_widget_show(overlay_view);  // the window itself stays hidden, as the program's overlay does

  gtk_main();
  return 0;
}
