// The page bridge in the real web view: the round trip of a no-op command from the page's
// invoke to the back end and back to the page's promise (median and 99th percentile over
// sequential calls), and the time from the start of the process to the first command that the
// loaded page sends. Prints figures; needs a display (xvfb-run).
#include <brotli/encode.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/app_config.h"
#include "shell/gtk_platform.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "support/temp_dir.h"

namespace {

using namespace talvex;
using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

constexpr int kCalls = 2000;  // the page's timed calls

std::vector<std::uint8_t> Compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

constexpr std::string_view kPage = R"(<!doctype html><html><body><script>
(async () => {
  const ipc = window.__TALVEX_IPC__;
  await ipc.invoke('first', {});
  for (let i = 0; i < 50; i++) await ipc.invoke('noop', {});
  for (let i = 0; i < 2000; i++) await ipc.invoke('timed', { i });
  await ipc.invoke('report', {});
})();
</script></body></html>)";

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto last = values.size() - 1;
  const auto index =
      std::min(last, static_cast<std::size_t>(std::lround(fraction * static_cast<double>(last))));
  return values[index];
}

}  // namespace

int main() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  const talvex::testing::TempDir root{"talvex-webview-bench"};  // outlives the shell
  std::filesystem::create_directories(root / "runtime");
  std::vector<std::uint8_t> page = Compress(kPage);
  config::EmbeddedAssetTable assets{{"/index.html", std::span<const std::uint8_t>(page)}};

  shell::GtkPlatformOptions options;
  options.storage_dir = root / "storage";
  options.cache_dir = root / "cache";
  options.single_instance = shell::MakeSocketSingleInstance(root / "runtime");
  shell::Shell shell(shell::MakeGtkPlatform(std::move(options)), shell::LaunchInfo{{"bench"}, "/"});
  std::optional<double> first_ms;
  std::optional<std::vector<double>> samples;
  std::vector<double> timed;
  timed.reserve(kCalls);
  std::optional<Clock::time_point> last_arrival;
  shell.SetCommandHandler([&](const shell::CommandCall& call) {
    if (call.name == "first") {
      first_ms = std::chrono::duration<double, std::milli>(Clock::now() - kProcessStart).count();
    } else if (call.name == "timed") {
      // The time between two arrivals is one whole round trip: the answer reaches the page,
      // which sends the next call.
      auto now = Clock::now();
      if (last_arrival)
        timed.push_back(std::chrono::duration<double, std::milli>(now - *last_arrival).count());
      last_arrival = now;
    } else if (call.name == "report") {
      samples = timed;
    } else if (call.name != "noop") {
      return false;
    }
    call.reply.Resolve(nullptr);
    return true;
  });
  auto context = config::BuildAppContext(assets, config::BuildValues{"http://127.0.0.1:9", ""});
  auto built = shell.Build(std::move(*context));
  if (!built.has_value() || !*built) {
    std::printf("webview_bench: no display (%s); run it under xvfb-run\n",
                built.has_value() ? "second instance" : built.error().text().c_str());
    return 0;
  }
  if (!shell.Launch()) return 1;
  auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!samples && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  if (!samples || samples->empty()) {
    std::printf("webview_bench: the page did not finish\n");
    return 1;
  }
  std::printf("process start to first command from the loaded page: %.1f ms\n",
              first_ms.value_or(-1));
  std::printf(
      "no-op command round trip page -> C++ -> page over %zu calls: median %.3f ms, p99 %.3f ms\n",
      samples->size(), Percentile(*samples, 0.5), Percentile(*samples, 0.99));
  return 0;
}
