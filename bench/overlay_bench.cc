// Press to pill: how long the overlay takes to reach the screen when the push-to-talk shortcut is
// pressed, as a person sees it. The desktop program runs on a private X server with a window
// manager and a private sound server (whose null sink's monitor is the microphone), with a new
// data folder each round. Once it is idle (the overlay page has loaded and the process tree's CPU
// time has stopped growing) and a window of the user's has the focus, Ctrl+Space goes down
// through XTest; from that moment the overlay window is polled until it is mapped and until its
// pixels on the screen show the recording pill (the red dot). The keys go up, the dictation ends
// (there is no recogniser), the overlay hides, and once the program is idle again a second press
// is timed the same way.
//
//   overlay_bench [PROGRAM...]
//       PROGRAM: the program builds to time, in turns (default: this tree's talvex).
//       TALVEX_BENCH_ROUNDS: rounds (default 7). TALVEX_BENCH_KEEP: keep the rounds' folders
//       (each holds the program's output.log) and print where they are.
//
// Prints per program and press the medians with their range over the rounds, and the load
// average before and after (the figures of a loaded machine are not those of a quiet one).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/x_client.h"
#include "support/x_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kOverlayTitle = "Recording";

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The desktop program in a process group of its own (with the web processes it starts), every
// folder of the user's under `home`, its output in home/output.log. Ending it ends the group.
class Program {
 public:
  Program(const std::string& path, const fs::path& home) : output_(home / "output.log") {
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      talvex::bench::UseHomeForTheDesktopProgram(home);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
    pid_ = pid;
  }
  ~Program() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return pid_ > 0; }

  // Waits up to `bound` for `text` in the output.
  bool WaitForOutput(std::string_view text, std::chrono::seconds bound) const {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
      if (ReadFile(output_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits up to `bound` until the group's CPU time grows by less than 2 % over half a second.
  bool WaitIdle(std::chrono::seconds bound) const {
    constexpr auto kWindow = 500ms, kStep = 50ms;
    constexpr double kMostBusyMs = 10;
    const auto deadline = Clock::now() + bound;
    std::deque<std::pair<Clock::time_point, double>> samples;
    while (Clock::now() < deadline) {
      samples.emplace_back(Clock::now(), CpuMs());
      while (samples.size() > 1 && samples.back().first - samples[1].first >= kWindow)
        samples.pop_front();
      if (samples.back().first - samples.front().first >= kWindow &&
          samples.back().second - samples.front().second < kMostBusyMs) {
        return true;
      }
      std::this_thread::sleep_for(kStep);
    }
    return false;
  }

 private:
  // User and system CPU time of the group's processes so far, in ms.
  double CpuMs() const {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double ticks = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      const std::string line = ReadFile(entry.path() / "stat");
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      // After the command: state, ppid, pgrp, then eight fields before utime and stime.
      std::istringstream fields(line.substr(close + 2));
      std::string state, ppid, field;
      long pgrp = 0;
      fields >> state >> ppid >> pgrp;
      if (pgrp != pid_) continue;
      for (int i = 0; i < 8 && fields >> field; ++i) {
      }
      double utime = 0, stime = 0;
      if (fields >> utime >> stime) ticks += utime + stime;
    }
    return ticks * 1000.0 / tick;
  }

  fs::path output_;
  pid_t pid_ = -1;
};

// The bench's own connection to the X server: keys through XTest, and the overlay window's state
// and its pixels on the screen.
class Screen {
 public:
  static std::unique_ptr<Screen> Connect() {
    auto screen = std::unique_ptr<Screen>(new Screen());
    screen->c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(screen->c_)) return nullptr;
    const xcb_setup_t* setup = xcb_get_setup(screen->c_);
    screen->root_ = xcb_setup_roots_iterator(setup).data->root;
    screen->wm_name_ = XCB_ATOM_WM_NAME;
    screen->ctrl_ = screen->Keycode(setup, 0xffe3);  // Control_L
    screen->space_ = screen->Keycode(setup, 0x20);
    if (screen->ctrl_ == 0 || screen->space_ == 0) return nullptr;
    return screen;
  }
  ~Screen() { xcb_disconnect(c_); }

  void ReleaseShortcut() {
    Key(XCB_KEY_RELEASE, space_);
    Key(XCB_KEY_RELEASE, ctrl_);
  }
  // Sends the Ctrl press and makes sure the server has it, so that the Space press alone starts
  // the clock.
  void PressCtrl() {
    Key(XCB_KEY_PRESS, ctrl_);
    Sync();
  }
  void PressSpace() { Key(XCB_KEY_PRESS, space_); }

  struct Look {
    bool mapped = false;
    bool pill = false;  // the recording pill's red dot is on the screen
  };
  Look Overlay() {
    Look look;
    if (!overlay_) overlay_ = Find(root_, 0);
    if (!overlay_) return look;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, *overlay_), nullptr));
    if (!attributes) {
      overlay_.reset();  // gone: look for it again
      return look;
    }
    look.mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (look.mapped) look.pill = ShowsRedDot(*overlay_);
    return look;
  }

 private:
  Screen() = default;

  xcb_keycode_t Keycode(const xcb_setup_t* setup, xcb_keysym_t wanted) {
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr));
    if (!mapping) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    for (int i = 0; i < count; ++i) {
      if (syms[static_cast<std::ptrdiff_t>(i) * mapping->keysyms_per_keycode] == wanted)
        return static_cast<xcb_keycode_t>(setup->min_keycode + i);
    }
    return 0;
  }

  void Key(std::uint8_t type, xcb_keycode_t code) {
    xcb_test_fake_input(c_, type, code, XCB_CURRENT_TIME, root_, 0, 0, 0);
    xcb_flush(c_);
  }

  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // The window titled kOverlayTitle at most three levels under `parent` (a window manager puts
  // each top-level window into a frame of its own).
  std::optional<xcb_window_t> Find(xcb_window_t parent, int depth) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
      Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, children[i], wm_name_, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
          nullptr));
      if (name &&
          std::string_view(static_cast<const char*>(xcb_get_property_value(name.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(name.get()))) ==
              kOverlayTitle) {
        return children[i];
      }
    }
    if (depth < 2) {
      for (int i = 0; i < count; ++i) {
        if (auto found = Find(children[i], depth + 1)) return found;
      }
    }
    return std::nullopt;
  }

  // Whether the window's area of the screen holds the pill's red dot: a few pixels that are
  // clearly red (its pulse fades it towards the white pill, never below these bounds).
  bool ShowsRedDot(xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr));
    if (!geometry || !place || geometry->width == 0 || geometry->height == 0) return false;
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c_,
                            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, place->dst_x,
                                          place->dst_y, geometry->width, geometry->height, ~0u),
                            nullptr));
    if (!image || image->depth != 24) return false;
    const std::uint8_t* pixels = xcb_get_image_data(image.get());
    const int length = xcb_get_image_data_length(image.get());
    int red = 0;
    for (int i = 0; i + 3 < length; i += 4) {  // B, G, R, unused
      const int b = pixels[i], g = pixels[i + 1], r = pixels[i + 2];
      if (r >= 200 && r - g >= 60 && r - b >= 60) ++red;
    }
    return red >= 12;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t wm_name_ = 0;
  xcb_keycode_t ctrl_ = 0, space_ = 0;
  std::optional<xcb_window_t> overlay_;
};

struct PressTimes {
  double mapped_ms = -1;
  double pill_ms = -1;
};

// Presses the shortcut and polls the overlay until the pill shows (or 20 s pass); the keys stay
// down.
PressTimes TimePress(Screen& screen) {
  screen.PressCtrl();
  const auto start = Clock::now();
  screen.PressSpace();
  PressTimes times;
  while (MsSince(start) < 20000) {
    const Screen::Look look = screen.Overlay();
    if (look.mapped && times.mapped_ms < 0) times.mapped_ms = MsSince(start);
    if (look.pill) {
      times.pill_ms = MsSince(start);
      break;
    }
    std::this_thread::sleep_for(500us);
  }
  return times;
}

// Waits up to `bound` until the overlay is off the screen.
bool WaitOverlayHidden(Screen& screen, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    if (!screen.Overlay().mapped) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

using talvex::bench::LoadAverage;
using talvex::bench::Median;
using talvex::bench::Spread;

struct Figures {
  std::vector<double> mapped[2], pill[2];  // [0] the first press after start, [1] a later one
  int failed = 0;
};

// One round of one program: start, idle, two timed presses. False (with a reason on standard
// error) when a step did not happen.
bool RunRound(const std::string& path, const fs::path& home, Screen& screen,
              talvex::testing::XClient& user, xcb_window_t user_window, Figures& figures) {
  fs::create_directories(home);
  Program program(path, home);
  auto fail = [&](const char* why) {
    std::fprintf(stderr, "overlay_bench: %s: %s (see %s)\n", path.c_str(), why,
                 (home / "output.log").c_str());
    ++figures.failed;
    return false;
  };
  if (!program.Started()) return fail("could not start");
  if (!program.WaitForOutput("page call plugin:event|listen from overlay", 90s))
    return fail("the overlay page did not load");
  if (!program.WaitIdle(60s)) return fail("did not become idle");
  // The person works in a window of their own, which the program's start has covered.
  if (!user.Activate(user_window)) return fail("the user's window could not be activated");
  PressTimes times[2];
  for (int press = 0; press < 2; ++press) {
    if (press == 1 && (!WaitOverlayHidden(screen, 30s) || !program.WaitIdle(60s)))
      return fail("the overlay did not go away after the first dictation");
    times[press] = TimePress(screen);
    screen.ReleaseShortcut();
    if (times[press].pill_ms < 0) return fail("the pill did not show");
  }
  for (int press = 0; press < 2; ++press) {
    figures.mapped[press].push_back(times[press].mapped_ms);
    figures.pill[press].push_back(times[press].pill_ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> programs(argv + 1, argv + argc);
#ifdef TALVEX_PROGRAM
  if (programs.empty()) programs.push_back(TALVEX_PROGRAM);
#endif
  if (programs.empty()) {
    std::fprintf(stderr, "usage: overlay_bench PROGRAM...\n");
    return 2;
  }
  const char* rounds_env = std::getenv("TALVEX_BENCH_ROUNDS");
  const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 7;

  auto x_server = talvex::testing::XServer::Start();
  if (!x_server) {
    std::fprintf(stderr, "overlay_bench: %s\n", x_server.error().text().c_str());
    return 1;
  }
  if (auto wm = (*x_server)->StartWindowManager(); !wm) {
    std::fprintf(stderr, "overlay_bench: %s\n", wm.error().text().c_str());
    return 1;
  }
  auto sound = talvex::testing::SoundServer::Start();
  if (!sound) {
    std::fprintf(stderr, "overlay_bench: %s\n", sound.error().text().c_str());
    return 1;
  }
  auto user = talvex::testing::XClient::Connect();
  std::unique_ptr<Screen> screen = Screen::Connect();
  if (!user || !screen) {
    std::fprintf(stderr, "overlay_bench: cannot talk to the X server\n");
    return 1;
  }
  const xcb_window_t user_window = (*user)->CreateWindow({.title = "user window"});

  talvex::testing::TempDir root("talvex-overlay-bench");
  const std::string load_before = LoadAverage();
  std::vector<Figures> figures(programs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const fs::path home = root / ("program" + std::to_string(i) + "-" + std::to_string(round));
      (void)RunRound(programs[i], home, *screen, **user, user_window, figures[i]);
    }
  }
  const std::string load_after = LoadAverage();

  for (std::size_t i = 0; i < programs.size(); ++i) {
    const Figures& f = figures[i];
    for (int press = 0; press < 2; ++press) {
      std::printf(
          "press to pill, %s press (%zu rounds%s) %s: window mapped %s ms, pill drawn %s ms\n",
          press == 0 ? "first" : "later", f.pill[press].size(),
          f.failed ? (", " + std::to_string(f.failed) + " failed").c_str() : "",
          programs[i].c_str(), Spread(f.mapped[press]).c_str(), Spread(f.pill[press]).c_str());
    }
  }
  std::printf("load average before %s, after %s\n", load_before.c_str(), load_after.c_str());
  if (std::getenv("TALVEX_BENCH_KEEP")) {
    root.Keep();
    std::printf("the rounds' folders are in %s\n", root.path().c_str());
  }
  return 0;
}
