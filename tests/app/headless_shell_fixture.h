// A Shell on the headless platform with the program's context and an AppHandle that reaches it,
// for tests of the bodies and handlers that use windows and the tray.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "config/app_config.h"
#include "runtime/app_handle.h"
#include "shell/headless_platform.h"
#include "shell/shell.h"
#include "support/recording_event_sink.h"

namespace talvex::testing {

class HeadlessShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<shell::HeadlessPlatform>();
    platform_ = owned.get();
    shell_ = std::make_unique<shell::Shell>(std::move(owned), shell::LaunchInfo{{"talvex"}, "/"});
    shell_->SetCommandHandler([](const shell::CommandCall&) { return false; });
    BeforeBuild();
    static const config::EmbeddedAssetTable kEmpty;
    auto context = config::BuildAppContext(kEmpty, config::BuildValues{"http://127.0.0.1:9", ""});
    ASSERT_TRUE(context);
    ASSERT_TRUE(shell_->Build(std::move(*context)).value_or(false));
    ASSERT_TRUE(shell_->Launch());
    handle_.events = &events_;
    handle_.shell = shell_.get();
  }

  // Installs handlers on the shell; they must be in place before it is built.
  virtual void BeforeBuild() {}

  // Runs `body` off the main thread, as the task pool would, while the main loop turns.
  template <typename T>
  T OffMain(std::function<T()> body) {
    std::optional<T> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(body());
      done = true;
    });
    platform_->RunUntil([&] { return done.load(); });
    worker.join();
    platform_->RunUntilIdle();
    return std::move(*result);
  }

  Json Window(std::string_view label) { return platform_->WindowsJson()[std::string(label)]; }

  shell::HeadlessPlatform* platform_ = nullptr;
  std::unique_ptr<shell::Shell> shell_;
  talvex::testing::RecordingEventSink events_;
  runtime::AppHandle handle_;
};

}  // namespace talvex::testing
