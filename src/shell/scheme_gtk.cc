// The talvex-app:// scheme: every request of our pages is answered from the embedded assets.
#include "base/log.h"
#include "config/assets.h"
#include "shell/platform_gtk.h"

namespace talvex::shell {
namespace {

// WebKit does not take over the error, so it is freed here once the request is finished.
void FinishNotFound(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Each way out finishes the request, with an error or a response; a request left unfinished would
// keep the page waiting.
void OnAppSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  TALVEX_CHECK_GTK_MAIN_THREAD();
  const auto* assets = static_cast<const config::EmbeddedAssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GError* parse_error = nullptr;
  // The path stays percent-encoded, so "/a%20b.js" reaches ServeAsset as written. A null address
  // is parsed as an empty one, which has no scheme and fails.
  GUri* parsed =
      g_uri_parse(uri ? uri : "", static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH), &parse_error);
  if (!parsed) {
    g_clear_error(&parse_error);
    return FinishNotFound(request, "invalid address");
  }
  // Copied into strings because the parsed parts are freed with `parsed`.
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  g_uri_unref(parsed);
  if (host != "localhost" || !assets) return FinishNotFound(request, "not found");

  auto served = config::ServeAsset(*assets, path);
  if (!served) {
    log::Console(log::kMain).error("asset {}: {}", path, served.error().text());
    return FinishNotFound(request, served.error().text().c_str());
  }
  // Files stored as they are go out straight from the executable's read-only data; a
  // decompressed file hands its buffer over. Nothing is copied on the main thread.
  GBytes* bytes = nullptr;
  if (served->decompressed.empty()) {
    bytes = g_bytes_new_static(served->bytes.data(), served->bytes.size());
  } else {
    // Moved to the heap so that the buffer lives as long as the GBytes, whose free function
    // deletes the vector.
    auto* owned = new std::vector<std::uint8_t>(std::move(served->decompressed));
    bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The length is taken from served->bytes in both cases, so it must equal the decompressed size
  // too.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These release our own references; the response holds the stream, and the stream the bytes,
  // until WebKit has read them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// WebKit keeps the bare table pointer with no destroy notifier, so the table must outlive the
// context. The handler casts it back to const.
void RegisterAppScheme(WebKitWebContext* context, const config::EmbeddedAssetTable* assets) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &OnAppSchemeRequest,
                                         const_cast<config::EmbeddedAssetTable*>(assets), nullptr);
  // WebKit then treats the pages like https ones for mixed content, and lets cross-origin requests
  // to the scheme follow CORS.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace talvex::shell
