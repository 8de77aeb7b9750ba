// The shell of the GTK tests: a GTK window with a WebKit web view and the page bridge over a
// test asset table whose page script each test chooses, in a folder of the test's own. Needs a
// display.
#pragma once

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/assets.h"
#include "shell/gtk_platform.h"
#include "shell/platform_gtk.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "support/temp_dir.h"
#include "support/webkit_children.h"

namespace talvex::shell {

inline std::vector<std::uint8_t> Compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

constexpr std::string_view kIndex = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Test</title>
<script type="module" crossorigin src="/app.js"></script></head><body><div id="root"></div></body></html>)";

// A second window as the program's overlay is made: hidden, small, on the same page with its
// own query.
inline config::WindowConfig OverlayWindow() {
  config::WindowConfig overlay;
  overlay.label = "overlay";
  overlay.url = "index.html?window=overlay";
  overlay.width = 160;
  overlay.height = 44;
  overlay.visible = false;
  return overlay;
}

// Each test makes one shell (shell_) in a folder of its own, whose system opener only records
// the addresses it is given (opened_).
class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    std::filesystem::create_directories(root_ / "runtime");
    index_ = Compress(kIndex);
    script_ = Compress("");
    assets_.emplace("/index.html", std::span<const std::uint8_t>(index_));
    assets_.emplace("/app.js", std::span<const std::uint8_t>(script_));
  }
  // The folder goes only after the WebKit processes of the shell have ended: the network process
  // writes its local storage's origin files as it ends.
  void TearDown() override {
    shell_.reset();
    EXPECT_TRUE(testing::WaitForWebKitChildren())
        << "the WebKit processes of the test's shell did not end";
  }

  // The test page runs `script` (none until a test chooses one).
  void UsePageScript(std::string_view script) {
    script_ = Compress(script);
    assets_["/app.js"] = std::span<const std::uint8_t>(script_);
  }

  // Options of a platform that keeps its storage in this test's folder and hands addresses to
  // the recording opener.
  GtkPlatformOptions Options() {
    GtkPlatformOptions options;
    options.storage_dir = root_ / "storage";
    options.cache_dir = root_ / "cache";
    options.single_instance = MakeSocketSingleInstance(root_ / "runtime");
    options.opener = [this](const std::string& target) -> Result<void> {
      opened_.push_back(target);
      return Ok();
    };
    return options;
  }

  // The test's shell over `options`; its handlers are set before Launch.
  Shell& MakeShell(GtkPlatformOptions options) {
    shell_.emplace(MakeGtkPlatform(std::move(options)), LaunchInfo{{"talvex"}, "/"});
    return *shell_;
  }

  // Builds the shell's windows over `assets` as the first instance and launches them.
  ::testing::AssertionResult Launch(const config::EmbeddedAssetTable& assets) {
    auto context = config::BuildAppContext(assets, config::BuildValues{"http://127.0.0.1:9", ""});
    if (!context)
      return ::testing::AssertionFailure() << "no app context: " << context.error().text();
    auto first = shell_->Build(std::move(*context));
    if (!first.has_value())
      return ::testing::AssertionFailure() << "build failed: " << first.error().text();
    if (!*first) return ::testing::AssertionFailure() << "another instance holds the claim";
    auto launched = shell_->Launch();
    if (!launched)
      return ::testing::AssertionFailure() << "launch failed: " << launched.error().text();
    return ::testing::AssertionSuccess();
  }

  // A shell over `options` on the test page, once the page has called "ready" (answered with
  // null; every other call is not a program command).
  ::testing::AssertionResult StartUntilReady(GtkPlatformOptions options) {
    MakeShell(std::move(options)).SetCommandHandler([this](const CommandCall& call) {
      if (call.name != "ready") return false;
      ready_ = true;
      call.reply.Resolve(nullptr);
      return true;
    });
    if (auto launched = Launch(assets_); !launched) return launched;
    if (!Pump([&] { return ready_; }))
      return ::testing::AssertionFailure() << "the page never reported";
    return ::testing::AssertionSuccess();
  }

  GtkPlatformWindow* MainWindow() {
    return dynamic_cast<GtkPlatformWindow*>(shell_->platform().FindWindow("main"));
  }

  bool Pump(const std::function<bool()>& done,
            std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return done();
  }

  const testing::TempDir root_{"talvex-gtk-test"};
  std::vector<std::uint8_t> index_, script_;
  config::EmbeddedAssetTable assets_;
  std::vector<std::string> opened_;
  bool ready_ = false;
  std::optional<Shell> shell_;
};

}  // namespace talvex::shell
