// A Shell on the headless platform with the program's real context and a scripted command
// handler, for the bridge tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "shell/headless_platform.h"
#include "shell/shell.h"

namespace talvex::shell::testing {

// What came back for one page call: the flag passed to the reply callback and the JSON that came
// with it. A default one counts as a failure.
struct Answer {
  bool ok = false;
  Json value;
};

// The empty asset table is static, so it outlives each context built here, whatever the context
// keeps of it.
inline config::AppContext TestContext() {
  static const config::EmbeddedAssetTable kEmpty;
  auto context = config::BuildAppContext(kEmpty, config::BuildValues{"http://127.0.0.1:9", ""});
  EXPECT_TRUE(context.has_value());
  return std::move(*context);
}

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<HeadlessPlatform>();
    // The pointer is taken before the move below, which leaves `owned` empty and the platform in
    // the shell's hands.
    platform_ = owned.get();
    shell_ = std::make_unique<Shell>(std::move(owned), LaunchInfo{{"talvex"}, "/"});
    shell_->SetCommandHandler([this](CommandCall call) {
      // The name is noted before it is looked at, so `calls_` also holds commands that the handler
      // then declines with false.
      calls_.push_back(call.name);
      if (call.name == "echo") {
        call.reply.Resolve(std::get<Json>(call.payload));
        return true;
      }
      if (call.name == "fail") {
        call.reply.Reject("it failed");
        return true;
      }
      return false;
    });
  }

  // Kept apart from SetUp so that a test can pass its own context or touch the shell first. A
  // failed ASSERT leaves this method, not the calling test.
  void Start(config::AppContext context = TestContext()) {
    ASSERT_TRUE(shell_->Build(std::move(context)).value_or(false));
    ASSERT_TRUE(shell_->Launch().has_value());
    config::WindowConfig overlay;
    overlay.label = "overlay";
    overlay.url = "index.html?window=overlay";
    overlay.visible = false;
    overlay.focus = false;
    ASSERT_TRUE(shell_->CreateWindow(overlay).has_value());
  }

  // Sends one call from the page of `label` and runs the main loop until it is answered.
  Answer Call(const std::string& label, const std::string& cmd, Json args = Json::object()) {
    std::optional<Answer> answer;
    shell_->HandlePageCall(label, cmd, std::move(args), [&](bool ok, Json value) {
      answer = Answer{ok, std::move(value)};
    });
    EXPECT_TRUE(platform_->RunUntil([&] { return answer.has_value(); })) << cmd;
    // When the loop gives up without a reply, the caller gets a failed answer instead of an
    // exception from an empty optional.
    return answer.value_or(Answer{false, "no answer"});
  }

  // The raw bridge path: a message text as the page's script sends it.
  Json Message(const std::string& label, std::string_view text) {
    std::optional<std::string> envelope;
    shell_->HandlePageMessage(label, text, [&](std::string e) { envelope = std::move(e); });
    EXPECT_TRUE(platform_->RunUntil([&] { return envelope.has_value(); }));
    // With no envelope the text "null" is parsed, so the caller gets a JSON null.
    return Json::parse(envelope.value_or("null"));
  }

  // Registers a listener through the same call path as a page would and returns the number it is
  // answered with, or 0 when the answer is not an unsigned number.
  std::uint64_t ListenFrom(const std::string& label, const std::string& event,
                           std::uint64_t handler, Json target = Json{{"kind", "Any"}}) {
    Answer answer = Call(label, "plugin:event|listen",
                         Json{{"event", event}, {"target", target}, {"handler", handler}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value.is_number_unsigned() ? answer.value.get<std::uint64_t>() : 0;
  }

  // Borrowed: the shell owns the platform, so this pointer is good only while `shell_` lives.
  HeadlessPlatform* platform_ = nullptr;
  std::unique_ptr<Shell> shell_;
  std::vector<std::string> calls_;
};

}  // namespace talvex::shell::testing
