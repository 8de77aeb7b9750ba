// Page calls answered from other threads through the real GTK bridge: the pages of both windows
// make a few hundred calls at once, and the program side answers them as the dispatcher does, on
// the command thread and on the task pool after varied delays, some long after the main thread
// has sent the answer, some never (dropped unanswered), some declined, while events stream to
// both pages. Every WebKit and JavaScriptCore object of a call must be used and released on the
// main thread: the thread checks end the process when one is not. Needs a display.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/serial_executor.h"
#include "base/task_pool.h"
#include "base/thread_checker.h"
#include "gtk_shell_fixture.h"

namespace talvex::shell {
namespace {

constexpr int kCallsPerPage = 150;
constexpr int kTicks = 60;

// Each page listens to "tick", says "begin", makes all its calls at once (a few at a time, so
// that ticks arrive between them), and reports every outcome and every tick seen once the calls
// have settled and the last tick (seq -1) has come.
constexpr std::string_view kScript = R"(
const ipc = window.__TALVEX_IPC__;
const ticks = [];
let lastTick;
const lastTickSeen = new Promise((resolve) => { lastTick = resolve; });
(async () => {
  const handler = ipc.transformCallback((event) => {
    if (event.payload.seq < 0) lastTick(); else ticks.push(event.payload.seq);
  });
  await ipc.invoke('plugin:event|listen', { event: 'tick', target: { kind: 'Any' }, handler });
  const calls = parseInt(await ipc.invoke('begin', { label: ipc.label }), 10);
  const pending = [];
  for (let i = 0; i < calls; ++i) {
    pending.push(ipc.invoke('work', { i }).then(
      (value) => ({ i, ok: true, value }),
      (error) => ({ i, ok: false, error: String(error) })));
    if (i % 10 === 9) await new Promise((resolve) => setTimeout(resolve, 1));
  }
  const results = await Promise.all(pending);
  await lastTickSeen;
  await ipc.invoke('report', { label: ipc.label, results, ticks });
})().catch((e) => ipc.invoke('failed', { label: ipc.label, error: String(e) }));
)";

// How the program side treats one call.
enum class Answer {
  kOnMain,            // resolved at once, in the handler
  kCommandThread,     // resolved on the command thread after a delay
  kCommandThenHold,   // resolved on the command thread, which keeps the reply a while longer
  kPool,              // resolved on a task after a delay
  kPoolThenHold,      // resolved on a task, which keeps the reply a while longer
  kPoolReject,        // rejected on a task after a delay
  kPoolLong,          // resolved on a task after over a second, as a dictation is
  kDroppedOnCommand,  // dropped unanswered on the command thread after a delay
  kDroppedOnPool,     // dropped unanswered on a task after a delay
  kDeclined,          // not a program command after all
};

constexpr Answer kAnswers[] = {
    Answer::kCommandThenHold,  Answer::kPool,
    Answer::kCommandThread,    Answer::kPoolThenHold,
    Answer::kOnMain,           Answer::kPoolReject,
    Answer::kDroppedOnPool,    Answer::kCommandThread,
    Answer::kDroppedOnCommand, Answer::kPool,
    Answer::kDeclined,         Answer::kCommandThenHold,
    Answer::kPoolLong,
};

Answer AnswerFor(int i) { return kAnswers[static_cast<std::size_t>(i) % std::size(kAnswers)]; }

// Delays spread over 0 to 300 ms on the pool, 1.2 to 3 s for the long ones; the command thread
// runs one call at a time, so its calls mostly take up to 40 ms, one in eight up to 250.
std::chrono::milliseconds DelayFor(int i, bool serial) {
  const int spread = (i * 7919 + 13) % 301;
  if (AnswerFor(i) == Answer::kPoolLong) return std::chrono::milliseconds(1200 + spread * 6);
  if (!serial) return std::chrono::milliseconds(spread);
  return std::chrono::milliseconds(i % 8 == 0 ? spread % 251 : spread % 41);
}

std::chrono::milliseconds HoldFor(int i) { return std::chrono::milliseconds(30 + (i * 31) % 90); }

// What the page must have got for call i.
Json Expected(int i) {
  switch (AnswerFor(i)) {
    case Answer::kPoolReject:
      return Json{{"i", i}, {"ok", false}, {"error", fmt::format("no {}", i)}};
    case Answer::kDroppedOnCommand:
    case Answer::kDroppedOnPool:
      return Json{{"i", i}, {"ok", false}, {"error", "command was dropped without an answer"}};
    case Answer::kDeclined:
      return Json{{"i", i}, {"ok", false}, {"error", "Command work not found"}};
    default: return Json{{"i", i}, {"ok", true}, {"value", Json{{"i", i}}}};
  }
}

class GtkReplyThreadsTest : public GtkShellTest {
 protected:
  void SetUp() override {
    GtkShellTest::SetUp();
    UsePageScript(kScript);
  }
};

TEST_F(GtkReplyThreadsTest, CallsAnsweredFromOtherThreadsReleaseTheirRepliesOnTheMainThread) {
  if (!TALVEX_THREAD_CHECKS_ON) GTEST_SKIP() << "built without thread checks";
  SerialExecutor command_thread("talvex-commands");
  TaskPool pool;
  std::map<std::string, Json> reports;
  std::optional<Json> failure;
  int begun = 0;

  Shell& shell = MakeShell(Options());
  shell.SetCommandHandler([&](CommandCall call) {
    const Json args = std::get<Json>(call.payload);
    if (call.name == "begin") {
      ++begun;
      call.reply.Resolve(std::to_string(kCallsPerPage));
    } else if (call.name == "report") {
      reports[args["label"].get<std::string>()] = args;
      call.reply.Resolve(nullptr);
    } else if (call.name == "failed") {
      failure = args;
      call.reply.Resolve(nullptr);
    } else if (call.name == "work") {
      const int i = args["i"].get<int>();
      const Answer answer = AnswerFor(i);
      if (answer == Answer::kDeclined) return false;
      if (answer == Answer::kOnMain) {
        call.reply.Resolve(Json{{"i", i}});
        return true;
      }
      const bool serial = answer == Answer::kCommandThread || answer == Answer::kCommandThenHold ||
                          answer == Answer::kDroppedOnCommand;
      // The work owns the call, as the dispatcher's does: the call goes with the work, on the
      // thread that ran it.
      auto work = [call = std::move(call), i, answer, delay = DelayFor(i, serial)]() mutable {
        std::this_thread::sleep_for(delay);
        switch (answer) {
          case Answer::kPoolReject: call.reply.Reject(fmt::format("no {}", i)); break;
          case Answer::kDroppedOnCommand:
          case Answer::kDroppedOnPool: break;
          default: call.reply.Resolve(Json{{"i", i}});
        }
        if (answer == Answer::kCommandThenHold || answer == Answer::kPoolThenHold)
          std::this_thread::sleep_for(HoldFor(i));
      };
      if (serial) {
        command_thread.Post(std::move(work));
      } else {
        pool.Post(std::move(work));
      }
    } else {
      return false;
    }
    return true;
  });
  ASSERT_TRUE(Launch(assets_));
  ASSERT_TRUE(shell.CreateWindow(OverlayWindow()).has_value());
  ASSERT_TRUE(Pump([&] { return begun == 2 || failure.has_value(); }))
      << "pages that began: " << begun;
  ASSERT_FALSE(failure.has_value()) << failure->dump();

  // Events from another thread while the calls are answered.
  std::thread ticker([&shell] {
    for (int seq = 0; seq < kTicks; ++seq) {
      shell.Emit("tick", Json{{"seq", seq}});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    shell.Emit("tick", Json{{"seq", -1}});
  });
  const bool reported =
      Pump([&] { return reports.size() == 2 || failure.has_value(); }, std::chrono::seconds(120));
  ticker.join();
  command_thread.WaitIdle();
  pool.WaitIdle();
  ASSERT_TRUE(reported) << "pages that reported: " << reports.size();
  ASSERT_FALSE(failure.has_value()) << failure->dump();

  std::vector<Json> expected;
  for (int i = 0; i < kCallsPerPage; ++i) expected.push_back(Expected(i));
  std::vector<int> all_ticks;
  for (int seq = 0; seq < kTicks; ++seq) all_ticks.push_back(seq);
  for (const char* label : {"main", "overlay"}) {
    SCOPED_TRACE(label);
    const Json& report = reports[label];
    EXPECT_EQ(report["results"], Json(expected));
    EXPECT_EQ(report["ticks"], Json(all_ticks));
  }
}

// A platform's own delegate: the page's "dropped" call has its answer function moved to another
// thread and dropped there unanswered; "report" records what the page got and answers it.
class DroppingDelegate final : public PlatformDelegate {
 public:
  void OnPageMessage(std::string_view, std::string_view message,
                     std::function<void(std::string envelope)> respond) override {
    auto parsed = ParseJson(message);
    ASSERT_TRUE(parsed.has_value());
    if ((*parsed)["cmd"] == "dropped") {
      std::thread([respond = std::move(respond)]() mutable { respond = nullptr; }).join();
    } else if ((*parsed)["cmd"] == "report") {
      report = (*parsed)["args"];
      respond(R"({"ok":true,"value":null})");
    }
  }
  void OnPageLoadStarted(std::string_view) override {}
  void OnExternalNavigation(std::string_view, std::string_view) override {}
  void OnWindowEvent(WindowEvent&) override {}

  std::optional<Json> report;
};

constexpr std::string_view kDroppedScript = R"(
const ipc = window.__TALVEX_IPC__;
ipc.invoke('dropped').then(
  (value) => ipc.invoke('report', { ok: true, value }),
  (error) => ipc.invoke('report', { ok: false, error: String(error) }));
)";

// The answer function of a page call holds no WebKit object, so another thread may drop it; the
// call is then rejected, from the main thread, and leaves the platform's table.
TEST_F(GtkReplyThreadsTest, AnAnswerFunctionDroppedOnAnotherThreadRejectsTheCall) {
  UsePageScript(kDroppedScript);
  DroppingDelegate delegate;
  std::unique_ptr<Platform> platform = MakeGtkPlatform(Options());
  auto context = config::BuildAppContext(assets_, config::BuildValues{"http://127.0.0.1:9", ""});
  ASSERT_TRUE(context.has_value()) << context.error().text();
  ASSERT_TRUE(platform->Start(delegate, *context).has_value());
  ASSERT_TRUE(platform->CreateWindow(context->config.windows.front()).has_value());
  ASSERT_TRUE(Pump([&] { return delegate.report.has_value(); })) << "the page never reported";
  EXPECT_EQ(*delegate.report,
            (Json{{"ok", false}, {"error", "command was dropped without an answer"}}));
  EXPECT_EQ(static_cast<GtkPlatform&>(*platform).page_replies().waiting(), 0u);
}

}  // namespace
}  // namespace talvex::shell
