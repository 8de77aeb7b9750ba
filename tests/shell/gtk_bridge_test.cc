// The real bridge: a GTK window with a WebKit web view loads a page of a test asset table over
// the talvex-app:// scheme, and a command and an event make the round trip through the injected
// script and the message handler. Needs a display (runs under xvfb-run).
#include <brotli/encode.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/assets.h"
#include "shell/gtk_backend.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

namespace talvex::shell {
namespace {

std::vector<std::uint8_t> Compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Test</title>
<script type="module" crossorigin src="/app.js"></script></head><body><div id="root"></div></body></html>)";

// Calls a command, a refused shell command, registers a listener, reports, then answers each
// event with a command of its own. Leaving the origin is attempted and must be denied.
constexpr std::string_view kScript = R"(
const ipc = window.__TALVEX_IPC__;
if (!ipc) {
  window.webkit.messageHandlers.talvex.postMessage(JSON.stringify({ cmd: 'no_bridge' }));
} else {
  (async () => {
    const echoed = await ipc.invoke('echo', { n: 41, text: 'grüße' });
    let refused = null;
    try { await ipc.invoke('plugin:window|set_title', { label: ipc.label, value: 'x' }); } catch (e) { refused = e; }
    let missing = null;
    try { await ipc.invoke('no_such_command'); } catch (e) { missing = e; }
    const handler = ipc.transformCallback((event) => { ipc.invoke('got', event); });
    const id = await ipc.invoke('plugin:event|listen', { event: 'ping', target: { kind: 'Any' }, handler });
    let replaced = true;
    try { window.__TALVEX_IPC__ = null; } catch (e) {}
    replaced = window.__TALVEX_IPC__ !== ipc;
    await ipc.invoke('ready', { label: ipc.label, echoed, refused, missing, id, frozen: Object.isFrozen(ipc), replaced });
    window.location.href = 'https://example.com/elsewhere';
  })().catch((e) => ipc.invoke('failed', { error: String(e) }));
}
)";

class GtkBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    root_ = std::filesystem::temp_directory_path() / ("talvex-gtk-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "runtime");
    index_ = Compress(kIndex);
    script_ = Compress(kScript);
    assets_.emplace("/index.html", std::span<const std::uint8_t>(index_));
    assets_.emplace("/app.js", std::span<const std::uint8_t>(script_));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  bool Pump(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return done();
  }

  std::filesystem::path root_;
  std::vector<std::uint8_t> index_, script_;
  config::EmbeddedAssetTable assets_;
};

TEST_F(GtkBridgeTest, CommandAndEventRoundTripThroughTheRealBridge) {
  GtkBackendOptions options;
  options.storage_dir = root_ / "storage";
  options.cache_dir = root_ / "cache";
  options.single_instance = MakeSocketSingleInstance(root_ / "runtime");
  std::vector<std::string> opened;
  options.opener = [&](const std::string& target) -> Result<void> {
    opened.push_back(target);
    return Ok();
  };
  Shell shell(MakeGtkBackend(std::move(options)), LaunchInfo{{"talvex"}, "/"});

  std::optional<Json> ready, got, failure;
  shell.SetCommandHandler([&](CommandCall call) {
    Json args = std::get<Json>(call.payload);
    if (call.name == "echo") {
      call.reply.Resolve(args);
    } else if (call.name == "ready") {
      ready = args;
      call.reply.Resolve(nullptr);
    } else if (call.name == "got") {
      got = args;
      call.reply.Resolve(nullptr);
    } else if (call.name == "failed" || call.name == "no_bridge") {
      failure = Json{{"cmd", call.name}, {"args", args}};
      call.reply.Resolve(nullptr);
    } else {
      return false;
    }
    return true;
  });

  auto context = config::BuildAppContext(assets_, config::BuildValues{"http://127.0.0.1:9", ""});
  ASSERT_TRUE(context.has_value());
  auto first = shell.Build(std::move(*context));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(*first);
  auto launched = shell.Launch();
  ASSERT_TRUE(launched.has_value()) << launched.error().text();

  ASSERT_TRUE(Pump([&] { return ready.has_value() || failure.has_value(); }))
      << "the page never reported";
  ASSERT_FALSE(failure.has_value()) << failure->dump();
  EXPECT_EQ((*ready)["label"], "main");
  EXPECT_EQ((*ready)["echoed"], (Json{{"n", 41}, {"text", "grüße"}}));
  EXPECT_EQ((*ready)["refused"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ((*ready)["missing"], "Command no_such_command not found");
  EXPECT_EQ((*ready)["frozen"], true);
  EXPECT_EQ((*ready)["replaced"], false);

  shell.Emit("ping", Json{{"seq", 1}, {"bad", std::string("\xff")}});
  ASSERT_TRUE(Pump([&] { return got.has_value(); })) << "the event never came back";
  EXPECT_EQ((*got)["event"], "ping");
  EXPECT_EQ((*got)["id"], (*ready)["id"]);
  EXPECT_EQ((*got)["payload"], (Json{{"seq", 1}, {"bad", "\xEF\xBF\xBD"}}));

  // The page's attempt to leave was denied: it still shows our page, and the address went to the
  // system's opener instead.
  ASSERT_TRUE(Pump([&] { return !opened.empty(); }));
  PlatformWindow* window = shell.backend().FindWindow("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->CurrentUri(), "talvex-app://localhost/index.html");
  EXPECT_THAT(opened, ::testing::ElementsAre("https://example.com/elsewhere"));
}

// The program's own embedded page loads in the real window and reaches the back end: it asks
// for the settings and listens to the recording events.
TEST_F(GtkBridgeTest, TheEmbeddedPageLoadsAndCallsTheBackEnd) {
  GtkBackendOptions options;
  options.storage_dir = root_ / "storage";
  options.cache_dir = root_ / "cache";
  options.single_instance = MakeSocketSingleInstance(root_ / "runtime");
  Shell shell(MakeGtkBackend(std::move(options)), LaunchInfo{{"talvex"}, "/"});
  std::vector<std::string> calls;
  shell.SetCommandHandler([&](CommandCall call) {
    calls.push_back(call.name);
    call.reply.Reject("not in this test");
    return true;
  });
  auto context = config::BuildAppContext(config::BuiltinAssets(), config::BuildValues{"http://127.0.0.1:9", ""});
  ASSERT_TRUE(context.has_value());
  ASSERT_TRUE(shell.Build(std::move(*context)).value_or(false));
  ASSERT_TRUE(shell.Launch().has_value());
  EXPECT_TRUE(Pump([&] { return std::find(calls.begin(), calls.end(), "get_settings") != calls.end(); }))
      << "the page never asked for the settings";
}

}  // namespace
}  // namespace talvex::shell
