// A page load that waits for another view's page: see DeferredPageLoad in platform_gtk.h.
#include "shell/platform_gtk.h"

namespace talvex::shell {

// Takes a reference on the view, which must outlive the wait, but only a plain pointer to the
// peer: its "destroy" signal ends the wait before that pointer can dangle.
DeferredPageLoad::DeferredPageLoad(WebKitWebView* view, WebKitWebView* peer, std::string url,
                                   std::chrono::milliseconds bound)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), peer_(peer), url_(std::move(url)) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  load_handler_ = g_signal_connect(
      peer_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<DeferredPageLoad*>(data)->Start();
      }),
      this);
  destroy_handler_ = g_signal_connect(peer_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                        static_cast<DeferredPageLoad*>(data)->Start();
                                      }),
                                      this);
  bound_source_ = g_timeout_add(
      static_cast<guint>(bound.count()),
      +[](gpointer data) -> gboolean {
        auto* load = static_cast<DeferredPageLoad*>(data);
        // Cleared before Start, so that Detach does not remove this source from inside its own
        // callback.
        load->bound_source_ = 0;  // this source ends with this call
        load->Start();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Going away before any trigger cancels the load: the handlers and the timer hold `this` and must
// be gone first.
DeferredPageLoad::~DeferredPageLoad() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  Detach();
  g_object_unref(view_);
}

// The first of the three triggers performs the load. Detaching before it disconnects the other
// two, so a peer that finishes after the timeout cannot load the view again.
void DeferredPageLoad::Start() {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  if (!pending()) return;
  Detach();
  webkit_web_view_load_uri(view_, url_.c_str());
  url_.clear();
}

void DeferredPageLoad::Detach() {
  if (peer_) {
    g_signal_handler_disconnect(peer_, load_handler_);
    g_signal_handler_disconnect(peer_, destroy_handler_);
    peer_ = nullptr;
  }
  if (bound_source_) {
    g_source_remove(bound_source_);
    bound_source_ = 0;
  }
}

}  // namespace talvex::shell
