#include <glib-unix.h>
#include <signal.h>

#include <memory>

#include "app/termination_signals.h"

namespace talvex::app {
namespace {

gboolean OnSignal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void QuitOnTerminationSignals(std::function<void()> quit) {
  // Owned by the main loop's sources for the rest of the process.
  auto* shared = new std::function<void()>(std::move(quit));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, &OnSignal, shared);
}

}  // namespace talvex::app
