// The manifest key of the running platform, such as "linux-x86_64".
#pragma once

#include <string>

#include "base/result.h"

namespace talvex::update {

// Fails when the operating system or the processor cannot be determined.
Result<std::string> RunningTarget();

}  // namespace talvex::update
