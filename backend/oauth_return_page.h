// The page a browser sign-in ends on, in the browser that ran it: it says how the sign-in ended
// and, when it finished, hands the talvex:// link to the program at once and offers it as an
// "Open Talvex" button for the browser that only follows a link a person pressed. The page
// loads nothing but the script and the style sheet below, from this server.
#pragma once

#include <string>
#include <string_view>

#include "backend/server_impl.h"

namespace talvex::backend {

inline constexpr std::string_view kReturnScriptPath = "/auth/v1/return.js";
inline constexpr std::string_view kReturnStylePath = "/auth/v1/return.css";

// The callback's answer: the page of `end` (status, text, link) with the headers that keep its
// link to this browser: never stored, never sent on as a referrer, nothing loaded from elsewhere.
Reply ReturnPage(const SignInEnd& end);

// `text` with the characters that HTML gives a meaning written as references.
std::string HtmlEscape(std::string_view text);

// The page's script and style sheet, as files of this server.
Reply ReturnScriptFile();
Reply ReturnStyleFile();

}  // namespace talvex::backend
