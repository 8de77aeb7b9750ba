// The shell's own commands ("plugin:<facility>|<command>") that the pages call: events, the
// title-bar window controls and a few cheap queries, dialogs, opening a link, and the app's
// names. Every other granted key answers "Command {} not found"; nothing here runs a program.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/log.h"
#include "config/permissions.h"
#include "shell/shell.h"

namespace talvex::shell {
namespace {

// Expects the full key, prefix included, so the page can tell which call failed, as in "Command
// plugin:window|foo not found".
std::string NotFound(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }

// Argument errors read like the program's own: the key, the command, then the reason.
std::string InvalidArgs(std::string_view command, std::string_view key, std::string_view reason) {
  // The parameter order differs from the text order: callers pass the command first, the text
  // names the key first.
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Returns null when the key is absent or `args` is not an object. A key that is present with a
// JSON null still gives a pointer, so callers that treat the two alike must test for both. The
// pointer points into `args` and must not outlive it.
const Json* Find(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// An absent key and a wrong type get different texts: without "path" the page reads "missing
// required key path", while a null "path" reads "invalid type: null, expected a string". An empty
// string passes.
Result<std::string> RequiredString(std::string_view command, const Json& args,
                                   std::string_view key) {
  const Json* value = Find(args, key);
  if (!value) {
    return Fail(
        InvalidArgs(command, key, fmt::format("command {} missing required key {}", command, key)));
  }
  if (!value->is_string()) {
    return Fail(InvalidArgs(
        command, key, fmt::format("invalid type: {}, expected a string", value->type_name())));
  }
  return value->get<std::string>();
}

// Absent and null both mean not given and yield an empty optional. An empty string counts as
// given, which matters to callers that test only for presence.
Result<std::optional<std::string>> OptionalString(std::string_view command, const Json& args,
                                                  std::string_view key) {
  const Json* value = Find(args, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return Fail(InvalidArgs(
        command, key, fmt::format("invalid type: {}, expected a string", value->type_name())));
  }
  return std::optional<std::string>(value->get<std::string>());
}

// Accepts whole numbers from zero up. A number with a fraction part, even 7.0, is held as floating
// point and refused, and so is a numeric string.
Result<std::uint64_t> RequiredId(std::string_view command, const Json& args, std::string_view key) {
  const Json* value = Find(args, key);
  if (!value) {
    return Fail(
        InvalidArgs(command, key, fmt::format("command {} missing required key {}", command, key)));
  }
  // The unsigned test must come before the signed read: an id above the signed 64-bit maximum
  // would turn negative in `get<std::int64_t>()` and be refused. Only values stored as signed
  // reach the comparison with zero.
  if (!value->is_number_integer() ||
      (!value->is_number_unsigned() && value->get<std::int64_t>() < 0)) {
    return Fail(InvalidArgs(
        command, key,
        fmt::format("invalid type: {}, expected an unsigned integer", value->type_name())));
  }
  return value->get<std::uint64_t>();
}

// Reads the list whole or not at all: one bad entry fails the call and drops the filters read so
// far. Errors name the key "options", because that is the argument the page passed; the filters
// sit inside it.
Result<std::vector<FileFilter>> ReadFilters(std::string_view command, const Json& options) {
  std::vector<FileFilter> filters;
  const Json* list = Find(options, "filters");
  if (!list || list->is_null()) return filters;
  if (!list->is_array()) return Fail(InvalidArgs(command, "options", "filters must be a list"));
  for (const Json& entry : *list) {
    FileFilter filter;
    const Json* name = Find(entry, "name");
    const Json* extensions = Find(entry, "extensions");
    // An entry that is not an object ends here too, since Find gives null for both keys. An empty
    // list of extensions is accepted.
    if (!name || !name->is_string() || !extensions || !extensions->is_array()) {
      return Fail(
          InvalidArgs(command, "options", "a filter needs a name and a list of extensions"));
    }
    filter.name = name->get<std::string>();
    for (const Json& extension : *extensions) {
      if (!extension.is_string())
        return Fail(InvalidArgs(command, "options", "an extension must be a string"));
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Shared by "open" and "save". The parent is the calling page's own window and cannot be chosen
// through the arguments. Missing or null options leave the other fields at their defaults.
Result<FileDialogOptions> ReadFileDialogOptions(std::string_view command, std::string_view label,
                                                const Json& args) {
  FileDialogOptions options;
  options.parent_label = std::string(label);
  const Json* record = Find(args, "options");
  if (!record || record->is_null()) return options;
  if (!record->is_object()) return Fail(InvalidArgs(command, "options", "expected an object"));
  ASSIGN_OR_RETURN(options.filters, ReadFilters(command, *record));
  ASSIGN_OR_RETURN(options.title, OptionalString(command, *record, "title"));
  ASSIGN_OR_RETURN(options.default_path, OptionalString(command, *record, "defaultPath"));
  const Json* multiple = Find(*record, "multiple");
  // Unlike the strings above, a flag of the wrong type is no error: "multiple": 1 reads as false,
  // as does a missing key.
  options.multiple = multiple && multiple->is_boolean() && multiple->get<bool>();
  const Json* directory = Find(*record, "directory");
  options.directory = directory && directory->is_boolean() && directory->get<bool>();
  return options;
}

Json SizeJson(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json PositionJson(int x, int y) { return Json{{"x", x}, {"y", y}}; }

}  // namespace

// Splits the key and hands the call to its facility: "plugin:event|listen" gives facility "event"
// and command "listen". The caller must have checked the "plugin:" prefix, because a shorter `cmd`
// makes substr throw. Each path has to answer once, at once or from a dialog's callback.
void Shell::RunShellCommand(std::string_view label, const std::string& cmd, const Json& args,
                            Respond respond) {
  std::string_view rest = std::string_view(cmd).substr(std::string_view("plugin:").size());
  std::size_t bar = rest.find('|');
  // A key without a bar keeps its facility and gets an empty command, so "plugin:event" reaches
  // RunEventCommand, matches nothing there and is answered as not found.
  std::string_view facility = bar == std::string_view::npos ? rest : rest.substr(0, bar);
  std::string_view command =
      bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);

  if (facility == "event") {
    RunEventCommand(label, command, args, respond);
  } else if (facility == "window") {
    RunWindowCommand(label, command, args, respond);
  } else if (facility == "dialog") {
    RunDialogCommand(label, command, args, respond);
  } else if (facility == "shell") {
    RunOpenCommand(command, args, respond);
  } else if (facility == "app" && command == "set_app_theme") {
    // The pages' theme for the native parts: "dark", "light", or null for the system's own.
    const Json& theme = args.contains("theme") ? args["theme"] : Json(nullptr);
    // The comparison is exact, so "Dark" or a number is refused before the platform is touched.
    if (!theme.is_null() && theme != "dark" && theme != "light") {
      respond(false, "theme must be \"dark\", \"light\" or null");
      return;
    }
    platform_->SetDarkTheme(theme == "dark");
    // RunAppCommand is called inside the condition: true means it has answered. On false it has
    // sent nothing, and control falls through to the final branch, which sends the one answer.
    respond(true, nullptr);
  } else if (facility == "app" && RunAppCommand(command, respond)) {
    // answered
  } else if (facility == "deep-link" && command == "get_current") {
    // Null says that no links are stored for this launch; otherwise the page gets an array of
    // strings.
    respond(true, launch_deep_links_ ? Json(*launch_deep_links_) : Json(nullptr));
  } else {
    respond(false, NotFound(cmd));
  }
  // The facilities answer "not found" themselves for commands they do not carry.
}

// Registers and removes page listeners and passes on page emissions. Every argument is checked
// before the listener table or the queue is touched, so a refused call changes nothing.
void Shell::RunEventCommand(std::string_view label, std::string_view command, const Json& args,
                            Respond& respond) {
  auto fail = [&](const Error& error) { respond(false, error.text()); };
  if (command == "listen") {
    auto event = RequiredString(command, args, "event");
    if (!event) return fail(event.error());
    if (!IsValidEventName(*event)) return respond(false, "invalid event name");
    auto handler = RequiredId(command, args, "handler");
    if (!handler) return fail(handler.error());
    // A missing target is handed to the parser as JSON null, which decides what that means;
    // "emit_to" below does the same.
    const Json* target_json = Find(args, "target");
    auto target = EventTarget::FromJson(target_json ? *target_json : Json(nullptr));
    if (!target) return fail(Error(InvalidArgs(command, "target", target.error().text())));
    log::Console(log::kMain).trace("page {} listens to {}", label, *event);
    respond(true, page_listeners_.Add(std::string(label), std::move(*event), std::move(*target),
                                      *handler));
  } else if (command == "unlisten") {
    auto event = RequiredString(command, args, "event");
    if (!event) return fail(event.error());
    auto id = RequiredId(command, args, "eventId");
    if (!id) return fail(id.error());
    // Removal is given the calling page's label along with the event and id. The page is answered
    // with success whether or not an entry matched.
    page_listeners_.Remove(label, *event, *id);
    respond(true, nullptr);
  } else if (command == "emit" || command == "emit_to") {
    auto event = RequiredString(command, args, "event");
    if (!event) return fail(event.error());
    if (!IsValidEventName(*event)) return respond(false, "invalid event name");
    // Plain "emit" keeps this default target and ignores any "target" in the arguments; only
    // "emit_to" reads one.
    EventTarget target;
    if (command == "emit_to") {
      const Json* target_json = Find(args, "target");
      auto parsed = EventTarget::FromJson(target_json ? *target_json : Json(nullptr));
      if (!parsed) return fail(Error(InvalidArgs(command, "target", parsed.error().text())));
      target = std::move(*parsed);
    }
    const Json* payload = Find(args, "payload");
    // Listeners of an event sent without a payload receive null.
    Json value = payload ? *payload : Json(nullptr);
    // The tap runs here, on the calling thread and before delivery. It must stay above the post,
    // which moves the event name away.
    if (event_tap_) event_tap_(*event, value, true);
    // Queued like the program's events, so a page's emissions keep their order with the others.
    PostToMain([this, name = std::move(*event), text = DumpJson(value), target] {
      DeliverToPages(name, text, target);
    });
    // Success means the event was queued, not that a page has received it.
    respond(true, nullptr);
  } else {
    respond(false, NotFound(fmt::format("plugin:event|{}", command)));
  }
}

// Acts on the window named by "label", or on the caller's own when that is absent or null. The
// window is looked up before the command, so an unknown command for a missing window is answered
// "window not found".
void Shell::RunWindowCommand(std::string_view label, std::string_view command, const Json& args,
                             Respond& respond) {
  auto target_label = OptionalString(command, args, "label");
  if (!target_label) return respond(false, target_label.error().text());
  std::string name = target_label->value_or(std::string(label));
  PlatformWindow* window = platform_->FindWindow(name);
  if (!window) return respond(false, fmt::format("window not found: {}", name));

  if (command == "close") {
    // Closing goes through RequestClose with the name and is kept out of the table below, whose
    // entries call the window directly.
    RequestClose(name);
    return respond(true, nullptr);
  }
  using Action = void (PlatformWindow::*)();
  // Built once, on first use. The keys are views of string literals, which live as long as the
  // program. A new control without arguments or result needs only a line here.
  static const std::map<std::string_view, Action> kActions = {
      {"minimize", &PlatformWindow::Minimize},
      {"maximize", &PlatformWindow::Maximize},
      {"unmaximize", &PlatformWindow::Unmaximize},
      {"hide", &PlatformWindow::Hide},
      {"show", &PlatformWindow::Show},
      {"set_focus", &PlatformWindow::SetFocus},
      {"start_dragging", &PlatformWindow::StartDragging},
  };
  if (auto action = kActions.find(command); action != kActions.end()) {
    (window->*(action->second))();
    return respond(true, nullptr);
  }
  // Read after the actions, so only the toggle and the queries, or an unknown command, pay for it.
  WindowStatus status = window->Status();
  if (command == "internal_toggle_maximize") {
    // The direction comes from the status just read: a maximized window is restored, any other is
    // maximized.
    status.maximized ? window->Unmaximize() : window->Maximize();
    return respond(true, nullptr);
  }
  if (command == "is_maximized") return respond(true, status.maximized);
  if (command == "is_minimized") return respond(true, status.minimized);
  if (command == "is_visible") return respond(true, status.visible);
  if (command == "is_focused") return respond(true, status.focused);
  if (command == "title") return respond(true, status.title);
  if (command == "scale_factor") return respond(true, status.scale_factor);
  // Inner and outer give the same numbers, since the status holds one size; the positions below
  // work alike.
  if (command == "inner_size" || command == "outer_size") {
    return respond(true, SizeJson(status.width, status.height));
  }
  if (command == "inner_position" || command == "outer_position") {
    return respond(true, PositionJson(status.x, status.y));
  }
  respond(false, NotFound(fmt::format("plugin:window|{}", command)));
}

// Starts a dialog and answers from its callback. The callbacks copy `respond`, because the
// reference belongs to the caller's frame and may be gone when the user decides. Arguments that
// fail their check are answered at once and no dialog opens.
void Shell::RunDialogCommand(std::string_view label, std::string_view command, const Json& args,
                             Respond& respond) {
  if (command == "open" || command == "save") {
    auto options = ReadFileDialogOptions(command, label, args);
    if (!options) return respond(false, options.error().text());
    if (command == "save") {
      platform_->ShowSaveDialog(*options, [respond](std::optional<std::string> path) {
        respond(true, path ? Json(*path) : Json(nullptr));
      });
      return;
    }
    // Copied out because `options` is local to this block and the callback may run after it has
    // ended.
    bool multiple = options->multiple;
    platform_->ShowOpenDialog(*options,
                              [respond, multiple](std::optional<std::vector<std::string>> paths) {
                                // Cancelling and an empty choice both give null. Otherwise the
                                // shape follows the request: with `multiple` one chosen file still
                                // comes as a list, ["/a"], and without it as the plain string
                                // "/a".
                                if (!paths || paths->empty()) return respond(true, nullptr);
                                respond(true, multiple ? Json(*paths) : Json(paths->front()));
                              });
    return;
  }
  // These read "message" and "title" from the top level of the arguments, not from "options" as
  // the file dialogs do. "confirm" and "ask" behave alike.
  if (command == "message" || command == "confirm" || command == "ask") {
    auto message = RequiredString(command, args, "message");
    if (!message) return respond(false, message.error().text());
    auto title = OptionalString(command, args, "title");
    if (!title) return respond(false, title.error().text());
    MessageDialogOptions options{
        std::string(label), command == "message" ? MessageKind::kMessage : MessageKind::kConfirm,
        std::move(*message), std::move(*title)};
    // Captured as a flag because `command` is only a view of the caller's string. A "message"
    // answers null however it was dismissed; the others answer true or false.
    bool is_message = command == "message";
    platform_->ShowMessageDialog(options, [respond, is_message](bool confirmed) {
      respond(true, is_message ? Json(nullptr) : Json(confirmed));
    });
    return;
  }
  respond(false, NotFound(fmt::format("plugin:dialog|{}", command)));
}

// Checks run in order and the first failure answers, so the platform is asked to open the target
// only after all of them have passed.
void Shell::RunOpenCommand(std::string_view command, const Json& args, Respond& respond) {
  // Only "open" exists; "execute" and its kin run nothing and are not found.
  if (command != "open") return respond(false, NotFound(fmt::format("plugin:shell|{}", command)));
  auto path = RequiredString(command, args, "path");
  if (!path) return respond(false, path.error().text());
  auto with = OptionalString(command, args, "with");
  if (!with) return respond(false, with.error().text());
  // Any string refuses the call, even an empty one; only an absent or null "with" goes on.
  if (*with) return respond(false, "Opening with a named program is not allowed");
  // A returned value is the refusal text and goes to the page as it stands; an empty optional lets
  // the target through.
  if (auto refusal = config::CheckOpenTarget(*path)) return respond(false, *refusal);
  auto opened = platform_->OpenExternal(*path);
  if (!opened) return respond(false, opened.error().text());
  respond(true, nullptr);
}

// Returns false without answering when the command is unknown, so that the caller can send the
// not-found answer; answering here as well would reply twice.
bool Shell::RunAppCommand(std::string_view command, Respond& respond) {
  if (command == "name") {
    respond(true, context_.config.product_name);
  } else if (command == "version") {
    respond(true, context_.config.version);
  } else if (command == "identifier") {
    respond(true, context_.config.identifier);
  } else {
    return false;
  }
  return true;
}

}  // namespace talvex::shell
