/*
 * Builds the reply that ends a browser sign-in and the two static files it loads. ReturnPage
 * assembles the HTML from a SignInEnd and passes its title, text and link through HtmlEscape.
 * Script and style are separate replies because the page's policy admits them only from this
 * server, not inline. The script tag and the button appear together, and only when there is a
 * link.
 */
#include "backend/oauth_return_page.h"

namespace talvex::backend {
namespace {

// Nothing but this server's own script and style sheet: no inline script, no frames, no forms,
// no images, no connections.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Opens the link at once. A browser that wants a person's press for it keeps the page, whose
// button is the same link.
constexpr std::string_view kScript = R"(// Hands the finished sign-in back to Talvex.
'use strict';
(function () {
  var link = document.getElementById('open-talvex');
  if (link) window.location.href = link.href;
})();
)";

// The button and hint selectors match the classes that ReturnPage writes, so a rename has to be
// made in both places.
constexpr std::string_view kStyle = R"(body {
  margin: 0;
  font-family: system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif;
  color: #1f2937;
  background: #f3f4f6;
}
main {
  max-width: 32rem;
  margin: 4rem auto;
  padding: 2rem;
  border-radius: 16px;
  background: #ffffff;
  box-shadow: 0 10px 30px rgba(0, 0, 0, 0.12);
  text-align: center;
}
h1 {
  margin: 0 0 1rem;
  font-size: 1.5rem;
}
p {
  line-height: 1.5;
}
.button {
  display: inline-block;
  margin: 0.5rem 0;
  padding: 0.75rem 1.5rem;
  border-radius: 8px;
  background: #7c3aed;
  color: #ffffff;
  font-size: 1.125rem;
  font-weight: 600;
  text-decoration: none;
}
.button:hover,
.button:focus {
  background: #6d28d9;
  outline: 3px solid #c4b5fd;
}
.hint {
  font-size: 0.875rem;
  color: #6b7280;
}
)";

}  // namespace

// Works in one pass, so the ampersand of a reference it has just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Both kinds of quote are replaced too, so the result fits a
// quoted attribute as well as plain text. Other bytes pass unchanged, which keeps UTF-8 sequences
// whole.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

// With no-cache a browser may keep a copy but must ask again before using it, so a changed script
// or style is picked up.
Reply File(std::string_view body, std::string content_type) {
  Reply reply{200, std::string(body), std::move(content_type)};
  reply.headers.emplace_back("Cache-Control", "no-cache");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return reply;
}

}  // namespace

Reply ReturnPage(const SignInEnd& end) {
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      HtmlEscape(end.title) + "</title><link rel=\"stylesheet\" href=\"" +
      std::string(kReturnStylePath) + "\">";
  // The tag stands in the head, before the link it looks for; defer holds the script back until
  // the whole page is parsed.
  if (!end.link.empty())
    page += "<script src=\"" + std::string(kReturnScriptPath) + "\" defer></script>";
  page += "</head><body><main><h1>" + HtmlEscape(end.title) + "</h1><p>" + HtmlEscape(end.text) +
          "</p>";
  if (!end.link.empty()) {
    // The id must stay the one kScript looks up, or the link is no longer opened by itself.
    page += "<p><a id=\"open-talvex\" class=\"button\" href=\"" + HtmlEscape(end.link) +
            "\">Open Talvex</a></p><p class=\"hint\">Talvex opens by itself when the "
            "browser lets it. If it does not, press Open Talvex (the browser may ask first "
            "whether to open the link).</p>";
  }
  page += "</main></body></html>";
  Reply reply{end.status, std::move(page), "text/html; charset=utf-8"};
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("Content-Security-Policy", std::string(kPagePolicy));
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return reply;
}

Reply ReturnScriptFile() { return File(kScript, "text/javascript; charset=utf-8"); }
Reply ReturnStyleFile() { return File(kStyle, "text/css; charset=utf-8"); }

}  // namespace talvex::backend
