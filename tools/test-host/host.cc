/*
 * Turns protocol objects into work on the shell and the headless platform, and reports the outcome
 * in an answer object that carries the caller's id. HandleLine parses a line and hands it to
 * Handle, which routes a host control to Control and a page call to Call. Malformed input is
 * answered straight away on the calling thread, while page calls and the tray, focus and
 * window-closing controls are posted to the main thread and answered later. The order of work on
 * that thread matters: "quit" and "second_launch" re-post themselves so that their answers follow
 * work queued earlier.
 */
#include "host.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "autostart/autostart.h"
#include "support/fake_devices.h"

namespace talvex::test_host {

// Puts the value under "value" on success and under "error" on failure. An error is text in either
// case: a string is kept as it is, and other JSON is dumped, so an error object {"code":5} becomes
// the string {"code":5}.
Json AnswerObject(const Json& id, bool ok, Json value) {
  Json answer = Json::object();
  answer["id"] = id;
  answer["ok"] = ok;
  if (ok) {
    answer["value"] = std::move(value);
  } else {
    answer["error"] = value.is_string() ? std::move(value) : Json(value.dump());
  }
  return answer;
}

// The parse is told not to throw, so broken JSON comes back as a discarded value and gets an
// ordinary error answer. That answer has a null id, since no id can be read from such a line.
void Host::HandleLine(std::string_view line, Answer answer) {
  Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    answer(AnswerObject(nullptr, false, "invalid protocol line: expected one JSON object"));
    return;
  }
  Handle(message, std::move(answer));
}

// The id is copied because the answer may be made after the message is gone; without one the
// answer carries null. "host" is looked at first, so an object with both "host" and "cmd" is
// treated as a control.
void Host::Handle(const Json& message, Answer answer) {
  const Json id = message.contains("id") ? message["id"] : Json(nullptr);
  if (message.contains("host")) {
    if (!message["host"].is_string()) {
      answer(AnswerObject(id, false, "\"host\" must be a string"));
      return;
    }
    Control(id, message["host"].get<std::string>(), message, std::move(answer));
    return;
  }
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    answer(AnswerObject(id, false, "a call needs \"cmd\" (a string)"));
    return;
  }
  // A missing or null label means the main window; another type is refused rather than replaced by
  // the default.
  std::string label = "main";
  if (message.contains("label") && !message["label"].is_null()) {
    if (!message["label"].is_string()) {
      answer(AnswerObject(id, false, "\"label\" must be a string"));
      return;
    }
    label = message["label"].get<std::string>();
  }
  Json args =
      message.contains("args") && !message["args"].is_null() ? message["args"] : Json::object();
  Call(std::move(label), message["cmd"].get<std::string>(), std::move(args),
       [id, answer = std::move(answer)](bool ok, Json value) {
         answer(AnswerObject(id, ok, std::move(value)));
       });
}

// The lambda owns all its arguments, since the caller has usually returned by the time the main
// thread runs it. It is mutable so that they can be moved on into the shell.
void Host::Call(std::string label, std::string cmd, Json args, shell::Shell::Respond respond) {
  shell_.PostToMain([this, label = std::move(label), cmd = std::move(cmd), args = std::move(args),
                     respond = std::move(respond)]() mutable {
    shell_.HandlePageCall(label, std::move(cmd), std::move(args), std::move(respond));
  });
}

// Each round posts the next one from the main thread, so it lands behind whatever the previous
// round's neighbours queued. With hops 3, three posted tasks run in turn and the third calls done.
// With hops 0, done runs directly on the calling thread.
void Host::AfterMainWork(int hops, std::function<void()> done) {
  if (hops == 0) return done();
  shell_.PostToMain(
      [this, hops, done = std::move(done)]() mutable { AfterMainWork(hops - 1, std::move(done)); });
}

// The fail helper refers to the answer parameter, so it may be used only before a branch moves the
// answer into a posted task. Each branch therefore finishes its checks first and posts afterwards.
void Host::Control(const Json& id, const std::string& control, const Json& message, Answer answer) {
  auto fail = [&](std::string text) { answer(AnswerObject(id, false, std::move(text))); };
  if (control == "effects") {
    // Blocks the calling thread until the main thread has collected the effects; an empty result
    // means that it gave no answer.
    auto effects = shell_.CallOnMain<Json>([this] { return Effects(); });
    if (!effects) return fail("the main thread did not answer");
    answer(AnswerObject(id, true, std::move(*effects)));
  } else if (control == "deep_link") {
    // A missing key gives null, which fails the array check below. The returned temporary lives as
    // long as this reference.
    const Json& urls = message.value("urls", Json());
    if (!urls.is_array() || urls.empty() ||
        !std::all_of(urls.begin(), urls.end(), [](const Json& u) { return u.is_string(); })) {
      return fail("deep_link needs \"urls\", a non-empty array of strings");
    }
    // What the platform does when the system hands the running program addresses to open.
    shell_.Emit("deep-link://new-url", urls);
    answer(AnswerObject(id, true, nullptr));
  } else if (control == "second_launch") {
    const Json& args = message.value("args", Json());
    // Unlike the addresses of deep_link, the list may be empty: a second launch without arguments
    // is valid.
    if (!args.is_array() ||
        !std::all_of(args.begin(), args.end(), [](const Json& a) { return a.is_string(); })) {
      return fail("second_launch needs \"args\", an array of strings");
    }
    shell::LaunchInfo launch{args.get<std::vector<std::string>>(),
                             std::filesystem::current_path().string()};
    platform_.SimulateSecondLaunch(std::move(launch));
    // The hand-over runs on the main thread and posts its window work there in turn; answer
    // once that has run, so that a following "effects" sees its outcome.
    AfterMainWork(3, [id, answer] { answer(AnswerObject(id, true, nullptr)); });
  } else if (control == "quit") {
    // Behind the answers of the calls handled before it, which the main thread queues in turn.
    shell_.PostToMain([this, id, answer = std::move(answer)] {
      // The outer task runs after the calls posted earlier, and those may have queued their
      // answers behind it. This second post goes behind those answers too. The answer is given
      // before Quit, while the loop still runs.
      shell_.PostToMain([this, id, answer] {
        answer(AnswerObject(id, true, nullptr));
        shell_.Quit();
      });
    });
  } else if (control == "shortcut") {
    Shortcut(id, message, answer);
  } else if (control == "tray_menu") {
    const Json& item = message.value("item", Json());
    if (!item.is_string()) return fail("tray_menu needs \"item\", a string");
    // The item text is copied out of the message, which need not live until the task runs.
    shell_.PostToMain([this, id, item = item.get<std::string>(), answer = std::move(answer)] {
      answer(AnswerObject(id, true, nullptr));  // first: "quit" ends the process
      platform_.ClickTrayMenu(item);
    });
  } else if (control == "tray_icon") {
    // The event is decoded before posting, so a bad word is answered at once and no click takes
    // place.
    auto event = TrayIconEventOf(message);
    if (!event) return fail(event.error().text());
    shell_.PostToMain([this, id, event = *event, answer = std::move(answer)] {
      // The click comes before the answer, so a caller that has the answer knows the click was
      // delivered.
      platform_.ClickTrayIcon(event);
      answer(AnswerObject(id, true, nullptr));
    });
  } else if (control == "dialog_answer") {
    // What the user will pick in the next file dialog or confirmation: a path, a list of
    // paths, null for a cancel, or a bool for a confirmation. Answers are used in order.
    if (!message.contains("answer")) {
      // Presence is tested instead of the value, because null is a meaningful answer here: it
      // stands for a cancel.
      return fail("dialog_answer needs \"answer\" (a path, a list of paths, null or a bool)");
    }
    platform_.PresetDialogAnswer(message["answer"]);
    answer(AnswerObject(id, true, nullptr));
  } else if (control == "focus_elsewhere") {
    shell_.PostToMain([this, id, answer = std::move(answer)] {
      platform_.FocusElsewhere();
      answer(AnswerObject(id, true, nullptr));
    });
  } else if (control == "microphone_lost") {
    // The sound server goes away under a running recording: its stream reports an error.
    if (devices_ == nullptr || !devices_->audio) return fail("no microphone to lose");
    const std::string text = message.value("error", "the sound server went away");
    // Fails the stream on the calling thread, without a detour through the main thread; a false
    // result becomes the error answer.
    if (!devices_->audio->FailStream(text)) return fail("no recording is running");
    answer(AnswerObject(id, true, nullptr));
  } else if (control == "close_window") {
    // There is no default window here, unlike for a page call: a missing label is an error, so the
    // main window is never closed by omission.
    const Json& label = message.value("label", Json());
    if (!label.is_string()) return fail("close_window needs \"label\", a string");
    shell_.PostToMain([this, id, label = label.get<std::string>(), answer = std::move(answer)] {
      platform_.RequestClose(label);
      answer(AnswerObject(id, true, nullptr));
    });
  } else {
    fail(fmt::format("unknown host control: {}", control));
  }
}

// Presses or releases a chord as the system's facility reports it: on the facility's thread
// (here the caller's), to the program's shortcut handler, only while the chord is registered.
void Host::Shortcut(const Json& id, const Json& message, const Answer& answer) {
  auto fail = [&](std::string text) { answer(AnswerObject(id, false, std::move(text))); };
  if (!shortcuts_)
    return fail("host control shortcut is not available: no global-shortcut facility");
  const Json& text = message.value("shortcut", Json());
  const Json& state = message.value("state", Json());
  if (!text.is_string())
    return fail("shortcut needs \"shortcut\", a shortcut text such as \"Ctrl+Space\"");
  // A missing state is null and equals neither word, so it is refused as well.
  if (state != "pressed" && state != "released")
    return fail("shortcut needs \"state\": \"pressed\" or \"released\"");
  auto parsed = shortcut::ParseShortcut(text.get<std::string>());
  if (!parsed) return fail(parsed.error().text());
  // The answer waits for the result of Fire, so success is reported only for a chord that was
  // registered at that moment.
  bool fired = shortcuts_->Fire(*parsed, state == "pressed" ? shortcut::ShortcutState::kPressed
                                                            : shortcut::ShortcutState::kReleased);
  if (!fired) return fail(fmt::format("shortcut {} is not registered", text.get<std::string>()));
  answer(AnswerObject(id, true, nullptr));
}

// Starts from the defaults and refuses any unknown word. For example, {"button":"right"} gives a
// click of the right button in the up state. Button and state are checked and filled in for enter,
// move and leave too.
Result<shell::TrayIconEvent> TrayIconEventOf(const Json& message) {
  shell::TrayIconEvent event;
  const std::string kind = message.value("kind", "click");
  const std::string button = message.value("button", "left");
  const std::string state = message.value("state", "up");
  if (kind == "click") {
    event.kind = shell::TrayIconEventKind::kClick;
  } else if (kind == "double_click") {
    event.kind = shell::TrayIconEventKind::kDoubleClick;
  } else if (kind == "enter") {
    event.kind = shell::TrayIconEventKind::kEnter;
  } else if (kind == "move") {
    event.kind = shell::TrayIconEventKind::kMove;
  } else if (kind == "leave") {
    event.kind = shell::TrayIconEventKind::kLeave;
  } else {
    return Fail("tray_icon \"kind\" is click, double_click, enter, move or leave");
  }
  if (button == "left") {
    event.button = shell::MouseButton::kLeft;
  } else if (button == "right") {
    event.button = shell::MouseButton::kRight;
  } else if (button == "middle") {
    event.button = shell::MouseButton::kMiddle;
  } else {
    return Fail("tray_icon \"button\" is left, right or middle");
  }
  if (state == "up") {
    event.state = shell::ButtonState::kUp;
  } else if (state == "down") {
    event.state = shell::ButtonState::kDown;
  } else {
    return Fail("tray_icon \"state\" is up or down");
  }
  return event;
}

// Reads the entry file afresh on each call, so the result shows what is on disk now. "entry" stays
// null when there is no autostart folder or the file cannot be opened; an existing empty file
// gives an empty string instead.
Json AutostartEffects() {
  Json autostart = Json::object();
  autostart["enabled"] = autostart::IsAutoStartEnabled();
  autostart["entry"] = nullptr;
  if (auto dir = autostart::AutostartDir()) {
    std::ifstream in(*dir / autostart::kEntryFileName);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      autostart["entry"] = text.str();
    }
  }
  return autostart;
}

// Control runs this on the main thread. The keys depend on how the host was built: "pastes" and
// "clipboard" appear only with fake devices, and "shortcuts" only with a shortcut facility. A null
// "clipboard" means that the fake holds no text, which differs from the key being absent.
Json Host::Effects() {
  Json effects = Json::object();
  if (devices_) {
    effects["pastes"] = devices_->keys.pastes();
    const auto clipboard = devices_->clipboard.text();
    effects["clipboard"] = clipboard ? Json(*clipboard) : Json(nullptr);
  }
  effects["autostart"] = AutostartEffects();
  effects["opened"] = platform_.Opened();
  effects["windows"] = platform_.WindowsJson();
  effects["dialogs"] = platform_.Dialogs();
  if (shortcuts_) {
    Json registered = Json::array();
    // Chords are reported as shortcut text, the same kind of notation the "shortcut" control
    // takes.
    for (const auto& chord : shortcuts_->Registered())
      registered.push_back(shortcut::ShortcutText(chord));
    effects["shortcuts"] = std::move(registered);
  }
  return effects;
}

}  // namespace talvex::test_host
