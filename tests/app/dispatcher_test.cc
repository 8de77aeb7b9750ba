/*
 * Sends hand-made calls through a Dispatcher to check where a command runs, how its arguments are
 * refused, what its body receives and how errors come back. A test binds bodies by name,
 * dispatches a call and waits on a future that the call's reply fulfils. The command thread starts
 * held, so a test of synchronous commands must release it before waiting, while asynchronous
 * commands run without that. The last tests use no dispatcher and hold the command table and the
 * program's registry against each other.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace talvex::commands {
namespace {

struct Answer {
  bool ok;
  Json value;
};

// A call whose answer can be awaited.
struct PendingCall {
  shell::CommandCall call;
  std::future<Answer> answer;
};

PendingCall MakeCall(std::string name, shell::Payload payload = Json::object()) {
  // The promise is shared with the reply, so it lives as long as the reply does, even when the
  // waiting side has given up. A second answer to the same call would throw, because a promise can
  // be set only once.
  auto promise = std::make_shared<std::promise<Answer>>();
  PendingCall pending;
  pending.answer = promise->get_future();
  pending.call.name = std::move(name);
  pending.call.payload = std::move(payload);
  pending.call.window_label = "main";
  pending.call.reply = shell::Reply([promise](bool ok, Json value) {
    promise->set_value(Answer{ok, std::move(value)});
  });
  return pending;
}

Answer Await(std::future<Answer>& answer) {
  // The wait is bounded so that a lost answer fails one test instead of hanging the whole run.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return {false, Json("no answer")};
  }
  return answer.get();
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The registry is still empty here; tests bind their bodies afterwards, and the dispatcher finds
  // them when a call is dispatched.
  DispatcherTest()
      : command_thread_("test-commands", /*start_held=*/true),
        dispatcher_(registry_, command_thread_, pool_) {
    dispatcher_.SetState(&state_);
    dispatcher_.SetHandle(&handle_);
  }

  // Calls `name` with `payload` and waits for its answer.
  Answer Call(const std::string& name, Json payload = Json::object()) {
    // For a synchronous command the test must have called command_thread_.Release() first,
    // otherwise the call stays queued and the wait runs out after ten seconds.
    auto pending = MakeCall(name, std::move(payload));
    EXPECT_TRUE(dispatcher_.Dispatch(std::move(pending.call))) << name;
    return Await(pending.answer);
  }

  // The dispatcher is declared last because it is built from the registry, the thread and the
  // pool; it is also destroyed before them.
  CommandRegistry registry_;
  TaskPool pool_;
  SerialExecutor command_thread_;
  runtime::AppState state_;
  runtime::AppHandle handle_;
  Dispatcher dispatcher_;
};

// Binds `name` to a body that answers its arguments as a JSON array.
void BindEcho(CommandRegistry& registry, std::string_view name, int* runs = nullptr) {
  // The body reads its own table row to learn which arguments to fetch, so the array follows the
  // order of the row: for get_transcriptions, [null,3] means no limit and offset 3. The counter
  // behind runs must outlive the calls.
  registry.Bind(name, [runs](CommandContext& ctx) -> Result<Json> {
    if (runs) ++*runs;
    Json out = Json::array();
    for (const auto& arg : FindCommandSpec(ctx.command)->args) {
      switch (arg.kind) {
        case ArgKind::kText: out.push_back(ctx.args.Text(arg.wire_name)); break;
        case ArgKind::kOptionalText: {
          auto v = ctx.args.OptionalText(arg.wire_name);
          out.push_back(v ? Json(*v) : Json(nullptr));
          break;
        }
        case ArgKind::kBool: out.push_back(ctx.args.Bool(arg.wire_name)); break;
        case ArgKind::kSettingsRecord: out.push_back(ctx.args.Value(arg.wire_name)); break;
        // The remaining kinds are read as integers. Reading them as optional lets one branch serve
        // both required and optional ones, with null for an absent value.
        default: {
          auto v = ctx.args.OptionalInteger(arg.wire_name);
          out.push_back(v ? Json(*v) : Json(nullptr));
        }
      }
    }
    return out;
  });
}

// Names are matched whole and as sent: a capital, a trailing space, a mere prefix and an empty
// name all miss the bound paste_text. Dispatch returns false at once, so there is no answer to
// wait for.
TEST_F(DispatcherTest, UnknownNamesAreDeclinedAsSent) {
  BindEcho(registry_, "paste_text");
  for (const char* name : {"Paste_text", "paste_text ", "paste", "", "plugin:window|minimize"}) {
    auto pending = MakeCall(name);
    EXPECT_FALSE(dispatcher_.Dispatch(std::move(pending.call))) << name;
  }
}

TEST_F(DispatcherTest, ArgumentRulesOfTheTable) {
  int runs = 0;
  BindEcho(registry_, "get_transcriptions", &runs);
  BindEcho(registry_, "get_recent_transcriptions", &runs);
  BindEcho(registry_, "start_recording", &runs);
  BindEcho(registry_, "paste_text", &runs);
  BindEcho(registry_, "delete_transcription", &runs);
  BindEcho(registry_, "save_settings", &runs);
  // Needed before the loop, since most of these commands run on the held command thread and Call
  // waits for each answer.
  command_thread_.Release();

  struct Case {
    const char* command;
    const char* payload;
    bool ok;
    const char* answer;
  };
  // The cases fix these rules: an optional argument may be absent or null, a required one may not;
  // a payload that is an array counts as having no arguments; extra keys are ignored; numbers are
  // not rounded or parsed from strings. The same key can differ by command: limit is a u32 for
  // get_transcriptions, so -1 is refused, but signed for get_recent_transcriptions, so -5 passes.
  // The smallest i64 must arrive without loss.
  const Case cases[] = {
      {"get_transcriptions", "{}", true, "[null,null]"},
      {"get_transcriptions", R"({"limit":null,"offset":3})", true, "[null,3]"},
      {"get_transcriptions", "[1,2]", true, "[null,null]"},
      {"get_transcriptions", R"({"limit":-1})", false,
       "\"invalid args `limit` for command `get_transcriptions`: invalid value: integer `-1`, "
       "expected u32\""},
      {"get_transcriptions", R"({"limit":10.5})", false,
       "\"invalid args `limit` for command `get_transcriptions`: invalid type: floating point "
       "`10.5`, expected u32\""},
      {"get_recent_transcriptions", R"({"offset":1})", false,
       "\"invalid args `limit` for command `get_recent_transcriptions`: command "
       "get_recent_transcriptions missing required key limit\""},
      {"get_recent_transcriptions", R"({"limit":-5,"offset":-2})", true, "[-5,-2]"},
      {"start_recording", "{}", true, "[null]"},
      {"start_recording", R"({"mode":null})", true, "[null]"},
      {"paste_text", R"({"text":"hi","extra":1})", true, R"(["hi"])"},
      {"paste_text", R"({"text":null})", false,
       "\"invalid args `text` for command `paste_text`: invalid type: null, expected a string\""},
      {"paste_text", "{}", false,
       "\"invalid args `text` for command `paste_text`: command paste_text missing required key "
       "text\""},
      {"delete_transcription", R"({"id":"12"})", false,
       "\"invalid args `id` for command `delete_transcription`: invalid type: string \\\"12\\\", "
       "expected i64\""},
      {"delete_transcription", R"({"id":-9223372036854775808})", true, "[-9223372036854775808]"},
      {"save_settings", R"({"settings":{}})", false,
       "\"invalid args `newSettings` for command `save_settings`: command save_settings missing "
       "required key newSettings\""},
  };
  // Counts the accepted cases, 8 of the 15, to compare with the number of bodies run.
  int expected_runs = 0;
  for (const Case& c : cases) {
    Answer answer = Call(c.command, Json::parse(c.payload));
    EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.payload;
    EXPECT_EQ(DumpJson(answer.value), c.answer) << c.command << " " << c.payload;
    if (c.ok) ++expected_runs;
  }
  // Both executors are drained before the counter is read, so a body started late by a refused
  // call would still be counted and no other thread is writing to it.
  command_thread_.WaitIdle();
  pool_.WaitIdle();
  EXPECT_EQ(runs, expected_runs);  // refused calls never ran their body
}

TEST_F(DispatcherTest, SyncCallsWaitForReleaseAndRunInOrderOffTheCallingThread) {
  std::vector<int> order;
  // Neither variable has a lock: the bodies run one after another on a single thread, and the test
  // reads them only after all 20 answers are in.
  std::thread::id body_thread;
  registry_.Bind("paste_text", [&](CommandContext& ctx) -> Result<Json> {
    body_thread = std::this_thread::get_id();
    order.push_back(std::stoi(ctx.args.Text("text")));
    return Json(nullptr);
  });
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 20; ++i) {
    auto pending = MakeCall("paste_text", Json{{"text", std::to_string(i)}});
    ASSERT_TRUE(dispatcher_.Dispatch(std::move(pending.call)));
    answers.push_back(std::move(pending.answer));
  }
  // The first call is still unanswered after 50 ms, which shows that dispatching only queues it
  // while the thread is held.
  EXPECT_EQ(answers[0].wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  command_thread_.Release();
  for (auto& a : answers) EXPECT_TRUE(Await(a).ok);
  EXPECT_NE(body_thread, std::this_thread::get_id());
  ASSERT_EQ(order.size(), 20u);
  // Each body recorded the number it was sent, so the list must count from 0 to 19 in the order of
  // dispatch.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(DispatcherTest, AsyncCallsRunConcurrentlyAndMayFinishOutOfOrder) {
  std::promise<void> release_first;
  // A shared future can be copied into the body, which a plain one cannot.
  auto first_may_finish = release_first.get_future().share();
  registry_.Bind("login", [first_may_finish](CommandContext& ctx) -> Result<Json> {
    // Only the first login blocks. The second can therefore answer before it only if the two run
    // side by side.
    if (ctx.args.Text("email") == "first") first_may_finish.wait();
    return Json(ctx.args.Text("email"));
  });
  auto first = MakeCall("login", Json{{"email", "first"}, {"password", "x"}});
  auto second = MakeCall("login", Json{{"email", "second"}, {"password", "x"}});
  ASSERT_TRUE(dispatcher_.Dispatch(std::move(first.call)));
  ASSERT_TRUE(dispatcher_.Dispatch(std::move(second.call)));
  // The command thread is still held: asynchronous commands do not wait for it.
  EXPECT_EQ(Await(second.answer).value, "second");
  // Must come before the first answer is awaited, or that wait would time out with the body still
  // blocked.
  release_first.set_value();
  EXPECT_EQ(Await(first.answer).value, "first");
}

TEST_F(DispatcherTest, ThrowingBodyAnswersAnErrorAndTheThreadCarriesOn) {
  registry_.Bind("get_settings",
                 [](CommandContext&) -> Result<Json> { throw std::runtime_error("disk on fire"); });
  registry_.Bind("get_recording_status",
                 [](CommandContext&) -> Result<Json> { return Json(false); });
  command_thread_.Release();
  Answer failed = Call("get_settings");
  EXPECT_FALSE(failed.ok);
  // The text of an exception is wrapped with the name of the command. The next call then shows
  // that the thread survived the throw.
  EXPECT_EQ(failed.value, "command get_settings failed: disk on fire");
  EXPECT_EQ(Call("get_recording_status").value, false);
}

TEST_F(DispatcherTest, BodyErrorTextIsAnsweredUnchanged) {
  registry_.Bind("start_recording",
                 [](CommandContext&) -> Result<Json> { return Fail("Already recording"); });
  command_thread_.Release();
  Answer answer = Call("start_recording");
  EXPECT_FALSE(answer.ok);
  // An error that the body returns is passed on as it is, without the prefix that a thrown one
  // gets.
  EXPECT_EQ(DumpJson(answer.value), "\"Already recording\"");
}

TEST_F(DispatcherTest, StateMissingIsAnErrorNamingTheCommand) {
  int runs = 0;
  BindEcho(registry_, "get_recording_status", &runs);
  // The row of this command asks for the state, so with none set the call is refused before the
  // body runs; the counter stays at 0.
  dispatcher_.SetState(nullptr);
  command_thread_.Release();
  Answer answer = Call("get_recording_status");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("get_recording_status"), std::string::npos);
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, BodiesReceiveOnlyWhatTheirRowSays) {
  registry_.Bind("get_hardware_info", [](CommandContext& ctx) -> Result<Json> {
    // A braced list of two booleans becomes a JSON array, so each body answers [has state, has
    // handle].
    return Json{ctx.state != nullptr, ctx.handle != nullptr};
  });
  registry_.Bind("get_settings", [](CommandContext& ctx) -> Result<Json> {
    return Json{ctx.state != nullptr, ctx.handle != nullptr};
  });
  registry_.Bind("stop_recording", [](CommandContext& ctx) -> Result<Json> {
    return Json{ctx.state != nullptr, ctx.handle != nullptr};
  });
  command_thread_.Release();
  // The pairs follow the table rows: hardware info gets neither pointer, the settings get the
  // state alone, and stopping a recording gets both. A body must not use a pointer that its row
  // does not ask for.
  EXPECT_EQ(DumpJson(Call("get_hardware_info").value), "[false,false]");
  EXPECT_EQ(DumpJson(Call("get_settings").value), "[true,false]");
  EXPECT_EQ(DumpJson(Call("stop_recording").value), "[true,true]");
}

TEST(CommandTableTest, RowsMatchTheContract) {
  std::set<std::string_view> names;
  int async_rows = 0;
  for (const auto& row : CommandSpecs()) {
    // The insert reports false for a name already in the set, so a duplicate row is named in the
    // failure.
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
    EXPECT_GE(row.name.size(), 5u);
    EXPECT_LE(row.name.size(), 25u);
    if (row.form == Form::kAsync) ++async_rows;
  }
  // Adding or removing a command, or changing its form, means updating these totals as well.
  EXPECT_EQ(names.size(), 46u);  // with has_update_channel, which the settings ask
  EXPECT_EQ(async_rows, 18);
  for (const char* name :
       {"show_overlay", "hide_overlay", "close_overlay", "save_settings", "check_for_updates",
        "install_update", "download_whisper_cli", "download_whisper_model", "login", "sync_now"}) {
    // A fatal check, because the next line reads through the pointer.
    ASSERT_NE(FindCommandSpec(name), nullptr) << name;
    EXPECT_EQ(FindCommandSpec(name)->form, Form::kAsync) << name;
  }
}

// Both mistakes throw while the registry is being built, so a second body cannot silently replace
// the first.
TEST(CommandTableTest, BindingRejectsUnknownAndDuplicateNames) {
  CommandRegistry registry;
  auto body = [](CommandContext&) -> Result<Json> { return Json(nullptr); };
  EXPECT_THROW(registry.Bind("no_such_command", body), std::logic_error);
  registry.Bind("get_settings", body);
  EXPECT_THROW(registry.Bind("get_settings", body), std::logic_error);
}

// The program's registry holds a body for every row, bound to that row, and nothing else: a row
// left unbound would answer "Command … not found" to the page at run time.
TEST(CommandTableTest, ProgramRegistryBindsExactlyTheRowsOfTheTable) {
  CommandRegistry registry = BuildCommandRegistry();  // throws if a binder names a non-row
  // This loop finds bindings without a row and the next one rows without a binding; both are
  // needed to show that the two sets are equal.
  for (const auto& name : registry.BoundNames()) EXPECT_NE(FindCommandSpec(name), nullptr) << name;
  for (const auto& row : CommandSpecs()) {
    const BoundCommand* bound = registry.Find(row.name);
    ASSERT_NE(bound, nullptr) << row.name << " has no body";
    // Compares addresses, not contents: the binding must point at the table's own row, and a copy
    // with equal fields would fail.
    EXPECT_EQ(bound->spec, &row) << row.name;
    EXPECT_TRUE(static_cast<bool>(bound->body)) << row.name << " is bound to an empty body";
  }
}

}  // namespace
}  // namespace talvex::commands
