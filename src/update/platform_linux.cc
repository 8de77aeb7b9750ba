/*
 * Builds the manifest key from the machine name that uname reports, after mapping two alternative
 * processor names to the spelling used in keys, so "arm64" gives "linux-aarch64".
 */
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "update/platform.h"

namespace talvex::update {

Result<std::string> RunningTarget() {
  utsname name{};
  if (::uname(&name) != 0) {
    return Fail("Could not determine the running platform: {}", std::strerror(errno));
  }
  std::string machine = name.machine;
  if (machine.empty()) return Fail("Could not determine the running platform");
  if (machine == "amd64") machine = "x86_64";
  if (machine == "arm64") machine = "aarch64";
  return "linux-" + machine;
}

}  // namespace talvex::update
