// The process's own launch, read from /proc.
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/run.h"

namespace talvex::app {

shell::LaunchInfo CurrentLaunch() {
  shell::LaunchInfo launch;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Each argument ends in a NUL. For "a\0--minimized\0" the ends are 1 and 13, so start moves from
  // 0 to 2 to 14, the size, and the loop stops. An empty argument stays as an empty string.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    launch.args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::string cwd(4096, '\0');
  if (getcwd(cwd.data(), cwd.size())) launch.cwd = cwd.c_str();
  return launch;
}

}  // namespace talvex::app
