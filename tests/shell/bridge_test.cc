// The page bridge on the headless platform: origin and permission refusals, routing, the shell's
// own commands, event delivery and its order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell_fixture.h"

namespace talvex::shell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds nothing to the shared fixture. The tests below install their own shell handlers before
// Start(), and register their event listeners after it, when the windows exist.
class BridgeTest : public ShellFixture {};

TEST_F(BridgeTest, ProgramCommandsGoToTheHandlerFromBothWindows) {
  Start();
  for (const char* label : {"main", "overlay"}) {
    Answer answer = Call(label, "echo", Json{{"text", "hi"}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, (Json{{"text", "hi"}}));
  }
  Answer failed = Call("main", "fail");
  EXPECT_FALSE(failed.ok);
  // The handler's rejection text reaches the page unchanged as the error value.
  EXPECT_EQ(failed.value, "it failed");
}

TEST_F(BridgeTest, UnknownProgramCommandsAnswerNotFoundWithTheNameAsSent) {
  Start();
  // Near misses in case, trailing space and last letter: a name is neither trimmed nor folded
  // before it is looked up, and the answer quotes it exactly as it came.
  for (const char* name : {"Echo", "echo ", "get_settingz", ""}) {
    Answer answer = Call("main", name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, fmt::format("Command {} not found", name));
  }
}

TEST_F(BridgeTest, PagesOutsideOurOriginAreRefusedEverything) {
  Start();
  platform_->NavigatePage("main", "https://example.com/index.html");
  // One program command, one window command and one event command. Even echo, which the handler
  // knows, gets the ACL error here, so the origin is judged before any routing.
  for (const char* name : {"echo", "plugin:window|minimize", "plugin:event|listen"}) {
    Answer answer = Call("main", name, Json{{"label", "main"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, fmt::format("Command {} not allowed by ACL", name));
  }
  // A look-alike host is another origin too.
  platform_->NavigatePage("main", "talvex-app://localhost.example/index.html");
  EXPECT_FALSE(Call("main", "echo").ok);
  // A refusal has to come before any effect: nothing was recorded in calls_, and the minimize sent
  // in the loop left the window as it was.
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_FALSE(platform_->Windows().front()->Status().minimized);
}

TEST_F(BridgeTest, ShellCommandsFollowThePermissionTable) {
  Start();
  // A window that exists but has no entry in the permission table, so a shell command from it must
  // be refused while a program command still passes.
  config::WindowConfig other;
  other.label = "other";
  ASSERT_TRUE(shell_->CreateWindow(other).has_value());
  struct Case {
    const char* label;
    const char* cmd;
    const char* error;
  };
  // The two error texts tell the stages apart: "not allowed by ACL" means the table refused, "not
  // found" means the command was granted but has no implementation. plugin:nothing|here exists
  // nowhere and still gets the ACL text, so permission is checked before lookup.
  const Case cases[] = {
      {"main", "plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"main", "plugin:window|toggle_maximize",
       "Command plugin:window|toggle_maximize not allowed by ACL"},
      {"overlay", "plugin:shell|spawn", "Command plugin:shell|spawn not allowed by ACL"},
      {"main", "plugin:nothing|here", "Command plugin:nothing|here not allowed by ACL"},
      {"other", "plugin:window|minimize", "Command plugin:window|minimize not allowed by ACL"},
      // Granted, but nothing here runs programs or carries the facility.
      {"main", "plugin:shell|execute", "Command plugin:shell|execute not found"},
      {"main", "plugin:menu|new", "Command plugin:menu|new not found"},
      {"overlay", "plugin:tray|new", "Command plugin:tray|new not found"},
      {"main", "plugin:app|app_hide", "Command plugin:app|app_hide not allowed by ACL"},
  };
  for (const Case& c : cases) {
    // Each call names its own window as the target, so an unknown label cannot be the cause of an
    // error.
    Answer answer = Call(c.label, c.cmd, Json{{"label", c.label}});
    EXPECT_FALSE(answer.ok) << c.cmd;
    EXPECT_EQ(answer.value, c.error) << c.cmd;
  }
  // Program commands from a window the table does not know still reach the handler.
  EXPECT_TRUE(Call("other", "echo").ok);
  EXPECT_THAT(platform_->Opened(), IsEmpty());
}

TEST_F(BridgeTest, MalformedMessagesAreAnsweredWithAnError) {
  Start();
  // In turn: no text, no JSON, JSON that is no object, a missing cmd, a cmd of the wrong type
  // twice, a truncated object and bytes that are not UTF-8. Each must still produce an envelope,
  // or the page would wait for an answer that does not come.
  for (std::string_view text : {"", "not json", "[1,2]", "{}", R"({"cmd":5})", R"({"cmd":null})",
                                "{\"cmd\":\"echo\"", "\xff\xfe"}) {
    Json envelope = Message("main", text);
    EXPECT_EQ(envelope["ok"], false) << text;
    // Only the type is checked, so the wording of a parse error may change without breaking this
    // test.
    EXPECT_TRUE(envelope["error"].is_string()) << text;
  }
  Json good = Message("main", R"({"cmd":"echo","args":{"a":[1,"x"]}})");
  // The whole envelope is compared, so a successful answer may carry no error key. In the
  // initializer {1, "x"} becomes an array, because its first element is not a string key.
  EXPECT_EQ(good, (Json{{"ok", true}, {"value", {{"a", {1, "x"}}}}}));
  Json no_args = Message("main", R"({"cmd":"echo"})");
  // Left-out args reach the handler as an empty object, not as null, so handlers can look up keys
  // without a special case.
  EXPECT_EQ(no_args["value"], Json::object());
}

TEST_F(BridgeTest, AHandlerThatThrowsStillAnswersTheCall) {
  // The throwing branch never touches call.reply, so the answer expected below has to come from
  // the bridge catching the exception.
  shell_->SetCommandHandler([](const CommandCall& call) -> bool {
    if (call.name == "boom") throw std::runtime_error("boom");
    return false;
  });
  Start();
  Answer answer = Call("main", "boom");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.is_string());
}

TEST_F(BridgeTest, EventsReachListeningPagesInOrderUntilUnlisten) {
  Start();
  // The last argument is the page's own callback number; the returned id is the shell's name for
  // the listener. A delivery carries both, and 7 and 9 differ so that a mix-up between the windows
  // would show.
  std::uint64_t main_id = ListenFrom("main", "recording_event", 7);
  std::uint64_t overlay_id = ListenFrom("overlay", "recording_event", 9);
  // A listener for another event, which must receive nothing: a delivery to it would fail the
  // callback check and add a seventh entry to seen.
  ListenFrom("main", "backend_log", 11);
  EXPECT_NE(main_id, overlay_id);

  // Emits from a thread other than the main one. The join puts all three events in the queue
  // before this thread runs the loop that delivers them.
  std::thread worker([&] {
    for (const char* type : {"stopped", "transcribing", "completed"}) {
      shell_->Emit("recording_event", Json{{"event_type", type}});
    }
  });
  worker.join();
  platform_->RunUntilIdle();

  std::vector<std::string> seen;
  for (const auto& delivery : platform_->Deliveries()) {
    Json data = Json::parse(delivery.data_json);
    EXPECT_EQ(data["event"], "recording_event");
    EXPECT_EQ(data["id"], delivery.label == "main" ? main_id : overlay_id);
    EXPECT_EQ(delivery.callback, delivery.label == "main" ? 7u : 9u);
    seen.push_back(delivery.label + ":" + data["payload"]["event_type"].get<std::string>());
  }
  // Every listening page gets one event before any page gets the next, and within an event main,
  // which registered first, comes before overlay.
  EXPECT_THAT(seen, ElementsAre("main:stopped", "overlay:stopped", "main:transcribing",
                                "overlay:transcribing", "main:completed", "overlay:completed"));

  EXPECT_TRUE(Call("main", "plugin:event|unlisten",
                   Json{{"event", "recording_event"}, {"eventId", main_id}})
                  .ok);
  // Forgets the six earlier deliveries, so the count of one below covers only the event emitted
  // after main stopped listening.
  platform_->ClearDeliveries();
  shell_->Emit("recording_event", Json{{"event_type", "started"}});
  platform_->RunUntilIdle();
  ASSERT_EQ(platform_->Deliveries().size(), 1u);
  EXPECT_EQ(platform_->Deliveries()[0].label, "overlay");
}

TEST_F(BridgeTest, AnswersAndEventsFromOneThreadKeepTheirOrder) {
  std::thread worker;
  shell_->SetCommandHandler([&](const CommandCall& call) {
    if (call.name != "work") return false;
    // Copies the reply into the thread, because call is only a reference to the handler's
    // argument. The handler returns true at once, which claims the command while its answer is
    // still to come.
    worker = std::thread([this, reply = call.reply] {
      shell_->Emit("recording_event", "before");
      reply.Resolve("answer");
      shell_->Emit("recording_event", "after");
    });
    return true;
  });
  Start();
  ListenFrom("main", "recording_event", 1);
  std::vector<std::string> order;
  // The sink and the reply callback below append to the same vector, so order shows events and the
  // answer in one sequence as they arrive.
  platform_->SetPageSink([&](const HeadlessPlatform::Delivery& delivery) {
    order.push_back(Json::parse(delivery.data_json)["payload"].get<std::string>());
  });
  bool answered = false;
  shell_->HandlePageCall("main", "work", Json::object(), [&](bool, const Json&) {
    order.push_back("reply");
    answered = true;
  });
  // Three entries mean that both events and the reply have arrived, whichever way round they came;
  // the order itself is judged afterwards.
  platform_->RunUntil([&] { return order.size() == 3; });
  // Destroying a std::thread that is still joinable ends the process, so it is joined before it
  // goes out of scope.
  worker.join();
  EXPECT_THAT(order, ElementsAre("before", "reply", "after"));
}

TEST_F(BridgeTest, NavigationDropsThePagesListeners) {
  Start();
  ListenFrom("main", "backend_log", 3);
  ListenFrom("overlay", "backend_log", 4);
  // The address stays the same, but the new page never registered callback 3, so the old listener
  // must go. The overlay's page did not navigate and keeps its own.
  platform_->NavigatePage("main", "talvex-app://localhost/index.html");  // a reload
  shell_->Emit("backend_log", nullptr);
  platform_->RunUntilIdle();
  ASSERT_EQ(platform_->Deliveries().size(), 1u);
  EXPECT_EQ(platform_->Deliveries()[0].label, "overlay");
}

TEST_F(BridgeTest, PageEventsReachPagesButNeverProgramListeners) {
  Start();
  std::vector<Json> heard;
  // Registered in the program, not in a page. It must stay silent through the three page calls
  // below and hear only the event that the shell itself emits.
  shell_->Listen("ping", [&](const Json& payload) { heard.push_back(payload); });
  ListenFrom("overlay", "ping", 5);
  EXPECT_TRUE(
      Call("main", "plugin:event|emit", Json{{"event", "ping"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_TRUE(Call("main", "plugin:event|emit_to",
                   Json{{"target", {{"kind", "App"}}}, {"event", "ping"}, {"payload", 2}})
                  .ok);
  // Addressed to main, where no page listens to ping, so the overlay's listener must not get it.
  // Of the three payloads only {"n":1} is delivered.
  EXPECT_TRUE(Call("main", "plugin:event|emit_to",
                   Json{{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}},
                        {"event", "ping"},
                        {"payload", 3}})
                  .ok);
  platform_->RunUntilIdle();
  EXPECT_THAT(heard, IsEmpty());
  ASSERT_EQ(platform_->Deliveries().size(), 1u);
  EXPECT_EQ(Json::parse(platform_->Deliveries()[0].data_json)["payload"], (Json{{"n", 1}}));

  shell_->Emit("ping", "from the back end");
  platform_->RunUntilIdle();
  EXPECT_THAT(heard, ElementsAre(Json("from the back end")));
  // The earlier delivery plus this one: an event from the shell reaches the program's listener and
  // the overlay's page alike.
  EXPECT_EQ(platform_->Deliveries().size(), 2u);
}

TEST_F(BridgeTest, EventArgumentsAreChecked) {
  Start();
  struct Case {
    Json args;
    const char* error;
  };
  // Each case has one fault among otherwise valid arguments: no event, a space in the event name,
  // a negative handler, an unknown target kind. The message thus shows which check refused it.
  const Case cases[] = {
      {Json{{"target", {{"kind", "Any"}}}, {"handler", 1}},
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {Json{{"event", "a b"}, {"handler", 1}}, "invalid event name"},
      {Json{{"event", "ok"}, {"handler", -1}},
       "invalid args `handler` for command `listen`: invalid type: number, expected an unsigned "
       "integer"},
      {Json{{"event", "ok"}, {"handler", 1}, {"target", {{"kind", "Sideways"}}}},
       "invalid args `target` for command `listen`: invalid event target kind: Sideways"},
  };
  for (const Case& c : cases) {
    Answer answer = Call("main", "plugin:event|listen", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, std::string(c.error));
  }
}

TEST_F(BridgeTest, InvalidUtf8InEventsIsReplaced) {
  Start();
  ListenFrom("main", "backend_log", 1);
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's default dump throws on it. The space after
  // \xff also matters: without it the b of "byte" would be read as another hex digit.
  shell_->Emit("backend_log", Json{{"message", std::string("bad \xff byte")}});
  shell_->Emit("not a valid name", nullptr);  // dropped
  platform_->RunUntilIdle();
  ASSERT_EQ(platform_->Deliveries().size(), 1u);
  Json data = Json::parse(platform_->Deliveries()[0].data_json);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character; the text around the bad byte
  // survives.
  EXPECT_EQ(data["payload"]["message"], "bad \xEF\xBF\xBD byte");
}

// The pages' theme reaches the native parts (the dialogs); anything but the two themes or null
// is refused and changes nothing.
TEST_F(BridgeTest, TheAppThemeReachesTheNativeParts) {
  Start();
  // Until a page sets a theme there is none, which is distinct from light (false).
  EXPECT_EQ(platform_->DarkTheme(), std::nullopt);
  EXPECT_TRUE(Call("main", "plugin:app|set_app_theme", Json{{"theme", "dark"}}).ok);
  EXPECT_EQ(platform_->DarkTheme(), true);
  // A wrong capital, a number and an array. They run while the theme is dark, so the check after
  // the loop can show that a refusal left it alone.
  for (const Json& refused : {Json("Dark"), Json(1), Json::array()}) {
    Answer answer = Call("main", "plugin:app|set_app_theme", Json{{"theme", refused}});
    EXPECT_FALSE(answer.ok) << refused;
    EXPECT_EQ(answer.value, "theme must be \"dark\", \"light\" or null");
  }
  EXPECT_EQ(platform_->DarkTheme(), true);
  EXPECT_TRUE(Call("main", "plugin:app|set_app_theme", Json{{"theme", "light"}}).ok);
  EXPECT_EQ(platform_->DarkTheme(), false);
  // A missing theme is accepted, and the value afterwards reads false, not nullopt.
  EXPECT_TRUE(Call("main", "plugin:app|set_app_theme", Json::object()).ok);
  EXPECT_EQ(platform_->DarkTheme(), false);
}

TEST_F(BridgeTest, ShellOpenChecksTheTargetAndNeverUsesANamedProgram) {
  Start();
  const char* accepted[] = {"mailto:ab", "tel:12", "https://ab", "http://example.com/x?y=1"};
  for (const char* target : accepted) {
    EXPECT_TRUE(Call("main", "plugin:shell|open", Json{{"path", target}}).ok) << target;
  }
  // Also refused are a scheme in capitals, other schemes, a bare file path, and a host that starts
  // with a hyphen although it is long enough.
  const char* refused[] = {"https://a",      "HTTPS://example.com", "file:///etc/passwd",
                           "/usr/bin/xterm", "javascript:alert(1)", "https://-x"};
  for (const char* target : refused) {
    Answer answer = Call("main", "plugin:shell|open", Json{{"path", target}});
    EXPECT_FALSE(answer.ok) << target;
    EXPECT_THAT(
        answer.value.get<std::string>(),
        ::testing::StartsWith(
            "Scoped command argument at position 0 was found, but failed regex validation"));
  }
  // The path alone would pass, as it did above; naming a program in "with" is what makes the call
  // fail.
  EXPECT_FALSE(
      Call("main", "plugin:shell|open", Json{{"path", "https://ab"}, {"with", "firefox"}}).ok);
  EXPECT_FALSE(Call("main", "plugin:shell|open", Json::object()).ok);
  EXPECT_THAT(platform_->Opened(),
              ElementsAre("mailto:ab", "tel:12", "https://ab", "http://example.com/x?y=1"));

  // Links that leave the page go the same way.
  platform_->RequestExternalNavigation("main", "https://example.org/help");
  platform_->RequestExternalNavigation("main", "file:///tmp/x");
  EXPECT_EQ(platform_->Opened().back(), "https://example.org/help");
  // Four accepted targets plus the one web link: the file address was dropped by the same check.
  EXPECT_EQ(platform_->Opened().size(), 5u);

  // An opener that fails after the target passed the check gives its own text as the error of the
  // call.
  platform_->SetOpenerFailure("no opener");
  Answer failed = Call("main", "plugin:shell|open", Json{{"path", "https://ab"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no opener");
}

TEST_F(BridgeTest, DialogsAnswerWithTheChosenPathOrNull) {
  Start();
  Json export_options = Json{{"filters", {{{"name", "CSV Files"}, {"extensions", {"csv"}}}}},
                             {"defaultPath", "talvex-export.csv"}};
  // A preset answers one dialog only. The second save finds none and yields null, the same as a
  // cancelled dialog.
  platform_->PresetDialogAnswer("/tmp/out.csv");
  EXPECT_EQ(Call("main", "plugin:dialog|save", Json{{"options", export_options}}).value,
            "/tmp/out.csv");
  EXPECT_EQ(Call("main", "plugin:dialog|save", Json{{"options", export_options}}).value, nullptr);

  platform_->PresetDialogAnswer(Json::array({"/a.json", "/b.json"}));
  // Two paths are preset, but without "multiple" the page gets the first as a plain string, not an
  // array.
  EXPECT_EQ(Call("overlay", "plugin:dialog|open", Json{{"options", {{"multiple", false}}}}).value,
            "/a.json");
  platform_->PresetDialogAnswer(Json::array({"/a.json", "/b.json"}));
  EXPECT_EQ(Call("main", "plugin:dialog|open", Json{{"options", {{"multiple", true}}}}).value,
            Json::array({"/a.json", "/b.json"}));

  platform_->PresetDialogAnswer(true);
  EXPECT_EQ(Call("main", "plugin:dialog|confirm", Json{{"message", "Delete?"}}).value, true);
  // No preset is left, so this confirm counts as declined and answers false where a file dialog
  // answers null.
  EXPECT_EQ(Call("main", "plugin:dialog|confirm", Json{{"message", "Delete?"}}).value, false);
  EXPECT_TRUE(Call("main", "plugin:dialog|message", Json{{"message", "Saved"}}).ok);
  EXPECT_FALSE(Call("main", "plugin:dialog|message", Json::object()).ok);

  std::vector<Json> shown = platform_->Dialogs();
  // Two saves, two opens, two confirms and one message. The message call without a text was
  // refused before a dialog was shown, so it does not count.
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[0]["kind"], "save");
  EXPECT_EQ(shown[0]["defaultPath"], "talvex-export.csv");
  EXPECT_EQ(shown[0]["filters"][0]["extensions"][0], "csv");
  EXPECT_EQ(shown[2]["window"], "overlay");
  // The whole record is compared: a title that was not given is present as null.
  EXPECT_EQ(
      shown[6],
      (Json{{"kind", "message"}, {"window", "main"}, {"message", "Saved"}, {"title", nullptr}}));
}

TEST_F(BridgeTest, TitleBarWindowControls) {
  Start();
  // Looks the window up and reads its state afresh at each use, since every call below may change
  // it.
  auto status = [&] { return platform_->FindWindow("main")->Status(); };
  EXPECT_EQ(Call("main", "plugin:window|is_maximized", Json{{"label", "main"}}).value, false);
  EXPECT_TRUE(Call("main", "plugin:window|maximize", Json{{"label", "main"}}).ok);
  EXPECT_EQ(Call("main", "plugin:window|is_maximized", Json{{"label", "main"}}).value, true);
  // Without a label the command acts on the window that called. Main was maximized just above, so
  // the toggle restores it.
  EXPECT_TRUE(Call("main", "plugin:window|internal_toggle_maximize").ok);
  EXPECT_FALSE(status().maximized);
  EXPECT_TRUE(Call("main", "plugin:window|minimize", Json{{"label", "main"}}).ok);
  EXPECT_TRUE(status().minimized);
  EXPECT_TRUE(Call("main", "plugin:window|hide", Json{{"label", "main"}}).ok);
  EXPECT_FALSE(status().visible);
  // The label may name another window than the caller's: here the overlay brings back the hidden
  // main window.
  EXPECT_TRUE(Call("overlay", "plugin:window|show", Json{{"label", "main"}}).ok);
  EXPECT_TRUE(status().visible);
  EXPECT_TRUE(Call("main", "plugin:window|start_dragging").ok);
  EXPECT_EQ(Call("main", "plugin:window|title").value, "Talvex");
  Answer missing = Call("main", "plugin:window|hide", Json{{"label", "nowhere"}});
  EXPECT_FALSE(missing.ok);
}

TEST_F(BridgeTest, CloseGoesThroughTheWindowEventHandler) {
  std::vector<std::string> closing;
  // Vetoes the close of main only, so the two windows show both outcomes of the same handler.
  shell_->SetWindowEventHandler([&](Shell&, WindowEvent& event) {
    if (event.kind != WindowEventKind::kCloseRequested) return;
    closing.push_back(event.label);
    if (event.label == "main") event.PreventClose();
  });
  Start();
  // The page's call succeeds even though the handler prevents the close: ok says that the request
  // was made, not that the window is gone.
  EXPECT_TRUE(Call("main", "plugin:window|close", Json{{"label", "main"}}).ok);
  EXPECT_NE(platform_->FindWindow("main"), nullptr);
  // A close that comes from the platform instead of a page passes through the same handler;
  // nothing prevents it, so the window is destroyed.
  platform_->RequestClose("overlay");
  EXPECT_EQ(platform_->FindWindow("overlay"), nullptr);
  EXPECT_THAT(closing, ElementsAre("main", "overlay"));
}

TEST_F(BridgeTest, DeepLinksOfASecondLaunchAreEmitted) {
  std::vector<Json> links;
  std::atomic<bool> handled_on_main{false};
  // The launches are simulated on another thread, yet the handler must run on the main thread,
  // where it can use the shell directly.
  shell_->SetSecondInstanceHandler([&](Shell& shell, const LaunchInfo& launch) {
    handled_on_main = shell.OnMainThread();
    shell.HandleDeepLinkArgs(launch.args);
  });
  Start();
  shell_->Listen("deep-link://new-url", [&](const Json& payload) { links.push_back(payload); });
  std::thread second([&] {
    // Of the three launches only this one yields an event. The second has a further argument after
    // its link, and the third's address has another scheme.
    platform_->SimulateSecondLaunch(
        {{"/usr/bin/talvex", "talvex://auth/callback#access_token=x"}, "/home"});
    platform_->SimulateSecondLaunch({{"/usr/bin/talvex", "talvex://a", "--minimized"}, "/home"});
    platform_->SimulateSecondLaunch({{"/usr/bin/talvex", "https://example.com"}, "/home"});
  });
  second.join();
  platform_->RunUntilIdle();
  EXPECT_TRUE(handled_on_main);
  // The payload is an array holding the link whole, including the part after the #.
  EXPECT_THAT(links, ElementsAre(Json::array({"talvex://auth/callback#access_token=x"})));
}

TEST_F(BridgeTest, CallOnMainAnswersFromOtherThreads) {
  Start();
  std::optional<bool> has_main;
  std::optional<MonitorInfo> monitor;
  // Set last by the asking thread, so once it reads true both answers have been written.
  std::atomic<bool> done{false};
  std::thread asker([&] {
    has_main = shell_->HasWindow("main");
    monitor = shell_->PrimaryMonitor();
    done = true;
  });
  // This thread has to keep the loop running while the other waits for its answers; joining first
  // would leave nobody to serve them.
  platform_->RunUntil([&] { return done.load(); });
  asker.join();
  EXPECT_EQ(has_main, true);
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(monitor->width, 1920);
}

}  // namespace
}  // namespace talvex::shell::testing
