// The system's text of an operating-system error, the way every message of this program shows
// it: "No such file or directory (os error 2)". Pure; any thread.
#pragma once

#include <string>
#include <system_error>

namespace talvex {

// The message of errno value `error` followed by " (os error N)".
std::string OsErrorText(int error);

// A code of the system or generic category as above; a code of another category (a library's
// own) as its message alone.
std::string OsErrorText(const std::error_code& error);

}  // namespace talvex
