/*
 * Plays the platform in memory, with no display: windows are plain status records, while page
 * deliveries, dialogs and opened addresses go into logs that can be read back. Answers and
 * failures are set beforehand and used by the call they concern. Tasks from WakeMain wait in a
 * queue that RunOne empties one at a time for the three run methods. The mutex covers the queue,
 * logs, presets and exit state; windows, tray, page sink and delegate are used without it and so
 * belong to the main thread. Delegate events are dropped until Start has supplied the delegate.
 */
#include "shell/headless_platform.h"

#include <fmt/format.h>

#include <algorithm>

namespace talvex::shell {

// A window that consists of its status and address. Showing, moving or focusing it changes the
// fields without telling the delegate; of the overridden methods only Destroy leads to a window
// event, through the owner.
class HeadlessPlatform::Window final : public PlatformWindow {
 public:
  Window(HeadlessPlatform& owner, const config::WindowConfig& config)
      : owner_(owner), config_(config), uri_(AppUrlFor(config.url)) {
    status_.visible = config.visible;
    // A hidden window cannot start focused, even if its configuration asks for focus.
    status_.focused = config.visible && config.focus;
    status_.maximized = config.maximized;
    status_.x = static_cast<int>(config.x.value_or(0));
    status_.y = static_cast<int>(config.y.value_or(0));
    status_.width = static_cast<int>(config.width);
    status_.height = static_cast<int>(config.height);
    status_.title = config.title;
  }

  const std::string& label() const override { return config_.label; }
  std::string CurrentUri() const override { return uri_; }
  WindowStatus Status() const override { return status_; }

  void Show() override { status_.visible = true; }
  // Hiding and minimizing give up the focus, and the reverse calls do not restore it; that takes a
  // SetFocus.
  void Hide() override {
    status_.visible = false;
    status_.focused = false;
  }
  void Minimize() override {
    status_.minimized = true;
    status_.focused = false;
  }
  void Unminimize() override { status_.minimized = false; }
  void Maximize() override { status_.maximized = true; }
  void Unmaximize() override { status_.maximized = false; }
  void Unfocus() { status_.focused = false; }
  void SetFocus() override {
    // A request on a hidden or unfocusable window changes nothing, so the present holder keeps the
    // focus.
    if (!status_.visible || !config_.focusable) return;
    // Clears the flag on all windows, this one included, before setting its own. The downcast
    // holds because the owner creates only this window type.
    for (PlatformWindow* other : owner_.Windows())
      static_cast<Window*>(other)->status_.focused = false;
    status_.focused = true;
  }
  void SetPosition(int x, int y) override {
    status_.x = x;
    status_.y = y;
  }
  void StartDragging() override { ++drags_; }
  void Destroy() override { owner_.DestroyWindow(config_.label); }

  // Logs the delivery under the lock, then calls the sink without it, so a sink may itself read
  // the log or queue a task.
  void DeliverToPage(std::uint64_t callback_id, const std::string& data_json) override {
    Delivery delivery{config_.label, callback_id, data_json};
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.deliveries_.push_back(delivery);
    }
    if (owner_.page_sink_) owner_.page_sink_(delivery);
  }

  void set_uri(std::string uri) { uri_ = std::move(uri); }
  Json ToJson() const {
    return Json{{"visible", status_.visible},
                {"position", Json::array({status_.x, status_.y})},
                {"focused", status_.focused},
                {"maximized", status_.maximized},
                {"minimized", status_.minimized}};
  }

 private:
  HeadlessPlatform& owner_;
  config::WindowConfig config_;
  std::string uri_;
  WindowStatus status_;
  int drags_ = 0;
};

// The single-instance facility without a socket: every claim succeeds as the first instance, and
// the stored callback waits for SimulateSecondLaunch.
class HeadlessPlatform::Instance final : public SingleInstance {
 public:
  explicit Instance(HeadlessPlatform& owner) : owner_(owner) {}
  Result<bool> Claim(std::string_view, const LaunchInfo&,
                     std::function<void(LaunchInfo)> on_second_launch) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.second_launch_ = std::move(on_second_launch);
    owner_.instance_released_ = false;
    return true;
  }
  // Dropping the callback makes later simulated launches do nothing.
  void Release() override {
    std::lock_guard lock(owner_.mutex_);
    owner_.second_launch_ = nullptr;
    owner_.instance_released_ = true;
  }

 private:
  HeadlessPlatform& owner_;
};

// The constructing thread counts as the main thread until one of the run methods makes its own
// caller the main thread.
HeadlessPlatform::HeadlessPlatform()
    : main_thread_(std::this_thread::get_id()), instance_(std::make_unique<Instance>(*this)) {}

HeadlessPlatform::~HeadlessPlatform() = default;

// Keeps a plain pointer, so the delegate has to outlive its use here.
Result<void> HeadlessPlatform::Start(PlatformDelegate& delegate, const config::AppContext&) {
  delegate_ = &delegate;
  return Ok();
}

// ---- main loop ----------------------------------------------------------------------------

void HeadlessPlatform::WakeMain(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

bool HeadlessPlatform::OnMainThread() const {
  return main_thread_.load() == std::this_thread::get_id();
}

// Runs at most one task and tells whether it did. False means that the deadline passed or that
// quitting woke it with an empty queue; a task still queued after a quit is taken and run.
bool HeadlessPlatform::RunOne(std::chrono::steady_clock::time_point deadline) {
  std::function<void()> task;
  {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_until(lock, deadline, [&] { return quit_ || !tasks_.empty(); })) return false;
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Called with the lock released, because tasks may queue further tasks or quit the loop, and
  // both take the mutex.
  task();
  return true;
}

// Runs tasks until quit. The flag is tested before each one, so tasks still queued when QuitLoop
// is called stay in the queue.
void HeadlessPlatform::RunLoop() {
  main_thread_ = std::this_thread::get_id();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_) return;
    }
    // The hour is only an upper bound for one wait; a new task or a quit wakes it at once, and a
    // timeout just starts the next round.
    RunOne(std::chrono::steady_clock::now() + std::chrono::hours(1));
  }
}

// Runs tasks until the condition holds, the time is up or the loop is quit. The condition is
// tested before the first task, so one that already holds runs none.
bool HeadlessPlatform::RunUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  main_thread_ = std::this_thread::get_id();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    {
      std::lock_guard lock(mutex_);
      if (quit_) break;
    }
    // Short waits, so a condition that another thread makes true is seen soon.
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // With a timeout of 12 ms and no tasks, the waits end at about 5, 10 and 12 ms, with the
    // condition tested after each.
    RunOne(std::min(deadline, now + std::chrono::milliseconds(5)));
  }
  // Asked once more, so a condition met by the last task or during the last wait still counts as
  // success.
  return done();
}

// A deadline of now turns the wait into a mere test of the queue. Tasks queued by running tasks
// are run too, so a task that keeps requeuing itself would never let this return. Unlike RunLoop
// it does not stop at a quit.
void HeadlessPlatform::RunUntilIdle() {
  main_thread_ = std::this_thread::get_id();
  while (RunOne(std::chrono::steady_clock::now())) {
  }
}

// The flag stays set, so a later RunLoop returns immediately.
void HeadlessPlatform::QuitLoop() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

// Does not end the process: it records the code for ExitCode and stops the loop. The code is
// stored first, so it is there once the loop has returned. The block releases the mutex before
// QuitLoop locks it.
void HeadlessPlatform::ExitProcess(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  QuitLoop();
}

std::optional<int> HeadlessPlatform::ExitCode() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// ---- windows ------------------------------------------------------------------------------

Result<PlatformWindow*> HeadlessPlatform::CreateWindow(const config::WindowConfig& config) {
  {
    std::lock_guard lock(mutex_);
    // A preset failure is used up by one call, even one whose label is already taken, and the next
    // creation proceeds normally.
    if (window_failure_) {
      std::string error = std::move(*window_failure_);
      window_failure_.reset();
      return Fail(std::move(error));
    }
  }
  if (windows_.count(config.label))
    return Fail("a window with label `{}` already exists", config.label);
  auto window = std::make_unique<Window>(*this, config);
  Window* raw = window.get();
  windows_.emplace(config.label, std::move(window));
  // The constructor set only this window's flag; SetFocus also takes the focus from the others.
  if (raw->Status().focused) raw->SetFocus();
  // Reported before this call returns, but after the window is in the map, so the delegate can
  // already find it by label.
  if (delegate_) delegate_->OnPageLoadStarted(config.label);
  return static_cast<PlatformWindow*>(raw);
}

PlatformWindow* HeadlessPlatform::FindWindow(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<PlatformWindow*> HeadlessPlatform::Windows() {
  std::vector<PlatformWindow*> out;
  for (auto& [label, window] : windows_) out.push_back(window.get());
  return out;
}

void HeadlessPlatform::DestroyWindow(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Kept alive until the platform goes: the caller may still be inside one of its methods.
  destroyed_.push_back(std::move(it->second));
  windows_.erase(it);
  // The event goes out after the removal, so the delegate no longer finds the window. The label
  // may be the window's own text, which remains valid because the object was moved aside and not
  // freed.
  if (delegate_) {
    WindowEvent event{label, WindowEventKind::kDestroyed};
    delegate_->OnWindowEvent(event);
  }
}

void HeadlessPlatform::FailNextWindowCreation(std::string error) {
  std::lock_guard lock(mutex_);
  window_failure_ = std::move(error);
}

std::optional<MonitorInfo> HeadlessPlatform::PrimaryMonitor() { return primary_monitor_; }
void HeadlessPlatform::SetPrimaryMonitor(std::optional<MonitorInfo> monitor) {
  primary_monitor_ = monitor;
}

Json HeadlessPlatform::WindowsJson() const {
  Json out = Json::object();
  for (const auto& [label, window] : windows_) out[label] = window->ToJson();
  return out;
}

std::optional<std::string> HeadlessPlatform::FocusedWindow() const {
  for (const auto& [label, window] : windows_) {
    if (window->Status().focused) return label;
  }
  return std::nullopt;
}

// Acts as if the user switched to another program: the focused window loses the focus and, unlike
// with SetFocus, the delegate hears of it. Does nothing when no window has the focus.
void HeadlessPlatform::FocusElsewhere() {
  const auto focused = FocusedWindow();
  if (!focused) return;
  auto* window = static_cast<Window*>(FindWindow(*focused));
  window->Unfocus();
  if (!delegate_) return;
  WindowEvent event{*focused, WindowEventKind::kUnfocused};
  delegate_->OnWindowEvent(event);
}

// Acts as the user's click on the close button. The delegate may set close_prevented to keep the
// window; otherwise it is destroyed and a second event follows. A delegate that destroys it during
// the first event does no harm, since DestroyWindow ignores unknown labels.
void HeadlessPlatform::RequestClose(std::string_view label) {
  if (!delegate_ || !FindWindow(label)) return;
  WindowEvent event{std::string(label), WindowEventKind::kCloseRequested};
  delegate_->OnWindowEvent(event);
  if (!event.close_prevented) DestroyWindow(std::string(label));
}

// ---- pages --------------------------------------------------------------------------------

void HeadlessPlatform::SetPageSink(PageSink sink) { page_sink_ = std::move(sink); }

std::vector<HeadlessPlatform::Delivery> HeadlessPlatform::Deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

void HeadlessPlatform::ClearDeliveries() {
  std::lock_guard lock(mutex_);
  deliveries_.clear();
}

void HeadlessPlatform::NavigatePage(std::string_view label, std::string uri) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Set before the event, so a delegate asking for the address gets the new one.
  it->second->set_uri(std::move(uri));
  if (delegate_) delegate_->OnPageLoadStarted(label);
}

void HeadlessPlatform::RequestExternalNavigation(std::string_view label, std::string_view uri) {
  if (delegate_) delegate_->OnExternalNavigation(label, uri);
}

// ---- tray, dialogs, opener ----------------------------------------------------------------

Result<void> HeadlessPlatform::CreateTray(const TrayConfig& tray) {
  {
    std::lock_guard lock(mutex_);
    // One-shot like the window failure; the failed call leaves any earlier tray in place.
    if (tray_failure_) {
      std::string error = std::move(*tray_failure_);
      tray_failure_.reset();
      return Fail(std::move(error));
    }
  }
  tray_ = tray;
  return Ok();
}

void HeadlessPlatform::FailTrayCreation(std::string error) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(error);
}

void HeadlessPlatform::ClickTrayMenu(const std::string& item_id) {
  if (tray_ && tray_->on_menu) tray_->on_menu(item_id);
}

void HeadlessPlatform::ClickTrayIcon(const TrayIconEvent& event) {
  if (tray_ && tray_->on_icon) tray_->on_icon(event);
}

// Open, save and confirm dialogs draw from this one queue in the order they are shown, so answers
// must be queued in that order.
void HeadlessPlatform::PresetDialogAnswer(Json answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

std::vector<Json> HeadlessPlatform::Dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

namespace {

Json FileOptionsJson(std::string_view kind, const FileDialogOptions& options) {
  Json filters = Json::array();
  for (const FileFilter& filter : options.filters) {
    filters.push_back(Json{{"name", filter.name}, {"extensions", filter.extensions}});
  }
  return Json{{"kind", kind},
              {"window", options.parent_label},
              {"title", OptionalJson(options.title)},
              {"defaultPath", OptionalJson(options.default_path)},
              {"filters", filters},
              {"multiple", options.multiple},
              {"directory", options.directory}};
}

}  // namespace

// Logs the request and takes the next answer. With none queued the result is JSON null, which both
// file dialogs treat as a cancel.
Json HeadlessPlatform::TakeDialogAnswer(std::string_view kind, const FileDialogOptions& options) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(FileOptionsJson(kind, options));
  if (dialog_answers_.empty()) return nullptr;
  Json answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

void HeadlessPlatform::ShowOpenDialog(
    const FileDialogOptions& options,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
  const Json answer = TakeDialogAnswer("open", options);
  // A string is one chosen path, an array several, and any other value a cancel. Array elements
  // that are not strings are skipped: ["/a", 5, "/b"] yields two paths. An empty array yields an
  // empty list, not a cancel.
  if (answer.is_string()) return done(std::vector<std::string>{answer.get<std::string>()});
  if (answer.is_array()) {
    std::vector<std::string> paths;
    for (const Json& path : answer) {
      if (path.is_string()) paths.push_back(path.get<std::string>());
    }
    return done(std::move(paths));
  }
  done(std::nullopt);
}

void HeadlessPlatform::ShowSaveDialog(const FileDialogOptions& options,
                                      std::function<void(std::optional<std::string>)> done) {
  // Only a string counts as a choice here; an array, accepted by the open dialog, is a cancel.
  const Json answer = TakeDialogAnswer("save", options);
  if (answer.is_string()) return done(answer.get<std::string>());
  done(std::nullopt);
}

void HeadlessPlatform::ShowMessageDialog(const MessageDialogOptions& options,
                                         std::function<void(bool)> done) {
  // A plain message is confirmed at once and uses no queued answer. A question is refused unless
  // the next answer is the boolean true; an answer of another type is used up and still refuses.
  bool confirmed = options.kind == MessageKind::kMessage;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(Json{{"kind", options.kind == MessageKind::kMessage ? "message" : "confirm"},
                            {"window", options.parent_label},
                            {"message", options.message},
                            {"title", OptionalJson(options.title)}});
    if (options.kind == MessageKind::kConfirm && !dialog_answers_.empty()) {
      confirmed = dialog_answers_.front().is_boolean() && dialog_answers_.front().get<bool>();
      dialog_answers_.pop_front();
    }
  }
  // Called after the lock is released, so the callback may show another dialog.
  done(confirmed);
}

Result<void> HeadlessPlatform::OpenExternal(const std::string& target) {
  std::lock_guard lock(mutex_);
  // Unlike the window and tray failures this one stays until SetOpenerFailure clears it with
  // nullopt, and refused addresses are not logged.
  if (opener_failure_) return Fail(*opener_failure_);
  opened_.push_back(target);
  return Ok();
}

std::vector<std::string> HeadlessPlatform::Opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void HeadlessPlatform::SetOpenerFailure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  opener_failure_ = std::move(error);
}

// ---- single instance ----------------------------------------------------------------------

SingleInstance& HeadlessPlatform::single_instance() { return *instance_; }

bool HeadlessPlatform::SingleInstanceReleased() const {
  std::lock_guard lock(mutex_);
  return instance_released_;
}

// Copies the callback under the lock and calls it outside, on the calling thread, so it may use
// methods that lock. Before a claim or after a release there is none, and the launch is ignored.
void HeadlessPlatform::SimulateSecondLaunch(LaunchInfo launch) {
  std::function<void(LaunchInfo)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = second_launch_;
  }
  if (callback) callback(std::move(launch));
}

}  // namespace talvex::shell
