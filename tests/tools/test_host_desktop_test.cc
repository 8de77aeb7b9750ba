// The desktop parts through the test host's protocol: shortcuts pressed through the host,
// autostart, windows and tray, one line at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using talvex::testing::ChildProcess;
using talvex::testing::HostProcess;

// Runs the test host as a child process and checks shortcuts, dialogs, autostart, windows and the
// tray through its JSON answers, events and log messages. SetUp writes the config.json that Args()
// passes on, so a host needs SetUp to have run first. Tests that launch twice use the same data
// folder both times, and stored settings reach the second host through it. Desktop actions are
// mostly read back with the "effects" request, which reports the state of windows, dialogs and
// autostart.
class TestHostDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pointing autostart into the temporary folder lets the tests look for the entry there, and
    // keeps it out of the real user's session.
    std::ofstream(root_ / "config.json")
        << json{{"autostartDir", (root_ / "autostart").string()}}.dump();
  }
  std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--config", (root_ / "config.json").string()};
    // The extras come after --config, so Args({"--", "--minimized"}) ends in "-- --minimized",
    // with the separator still directly before the program's own argument.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  talvex::testing::TempDir root_{"test-host-desktop"};
};

TEST_F(TestHostDesktopTest, ShortcutsPressedThroughTheHostBecomeEvents) {
  HostProcess host(TEST_HOST, root_ / "data", Args());
  EXPECT_EQ(
      host.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Space"}, {"state", "pressed"}})["ok"],
      true);
  EXPECT_EQ(
      host.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Space"}, {"state", "released"}})["ok"],
      true);
  // Written in lower case on purpose: a shortcut is matched by its meaning, not its spelling. This
  // one is the toggle shortcut of a fresh data folder.
  EXPECT_EQ(
      host.Send({{"host", "shortcut"}, {"shortcut", "ctrl+alt+space"}, {"state", "pressed"}})["ok"],
      true);
  EXPECT_EQ(
      host.Send({{"host", "shortcut"}, {"shortcut", "Shift+F1"}, {"state", "pressed"}})["error"],
      "shortcut Shift+F1 is not registered");
  // A key name that cannot be parsed gets a different error from a valid shortcut that nobody
  // registered, as Shift+F1 above.
  EXPECT_EQ(
      host.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Left"}, {"state", "pressed"}})["error"],
      "Unknown key: Left");
  EXPECT_EQ(host.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Space"}, {"state", "held"}})["ok"],
            false);
  // Six requests were sent and three accepted, one for each of these events. The exact counts also
  // show that the three refused ones emitted nothing.
  EXPECT_EQ(host.Events("hotkey_push_start").size(), 1u);
  EXPECT_EQ(host.Events("hotkey_push_stop").size(), 1u);
  EXPECT_EQ(host.Events("hotkey_toggle").size(), 1u);
  auto messages = host.LogMessages();
  EXPECT_NE(
      std::find(messages.begin(), messages.end(), "Registered push-to-talk hotkey: Ctrl+Space"),
      messages.end());
  EXPECT_EQ(host.Close(), 0);
}

TEST_F(TestHostDesktopTest, DialogsTakeTheQueuedAnswersInOrder) {
  HostProcess host(TEST_HOST, root_ / "data", Args());
  const json save_options = {
      {"filters", json::array({{{"name", "JSON Files"}, {"extensions", {"json"}}}})},
      {"defaultPath", "talvex-export.json"}};
  // Both answers are queued before a dialog opens, because a dialog command takes its answer at
  // once instead of waiting for one. The path goes to the save dialog and the bool to the confirm,
  // in the order they were sent.
  EXPECT_EQ(host.Send({{"host", "dialog_answer"}, {"answer", "/tmp/out.json"}})["ok"], true);
  EXPECT_EQ(host.Send({{"host", "dialog_answer"}, {"answer", true}})["ok"], true);
  EXPECT_EQ(
      host.Send({{"cmd", "plugin:dialog|save"}, {"args", {{"options", save_options}}}})["value"],
      "/tmp/out.json");
  EXPECT_EQ(
      host.Send({{"cmd", "plugin:dialog|confirm"}, {"args", {{"message", "Sure?"}}}})["value"],
      true);
  // Nothing queued: the file dialog is cancelled, the question answered no.
  EXPECT_EQ(
      host.Send({{"cmd", "plugin:dialog|save"}, {"args", {{"options", save_options}}}})["value"],
      nullptr);
  EXPECT_EQ(
      host.Send({{"cmd", "plugin:dialog|confirm"}, {"args", {{"message", "Sure?"}}}})["value"],
      false);
  // A missing "answer" is an error, since an explicit null is itself one of the accepted answers.
  EXPECT_EQ(host.Send({{"host", "dialog_answer"}})["error"],
            "dialog_answer needs \"answer\" (a path, a list of paths, null or a bool)");
  json dialogs = host.Send({{"host", "effects"}})["value"]["dialogs"];
  // Two answered and two unanswered dialogs: a dialog is recorded even when nothing was queued for
  // it. Asserted, because the entries are indexed next.
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0]["kind"], "save");
  EXPECT_EQ(dialogs[0]["defaultPath"], "talvex-export.json");
  EXPECT_EQ(dialogs[1]["message"], "Sure?");
  EXPECT_EQ(host.Close(), 0);
}

TEST_F(TestHostDesktopTest, AutostartGoesToTheConfiguredFolder) {
  HostProcess host(TEST_HOST, root_ / "data", Args());
  EXPECT_EQ(host.Send({{"cmd", "get_autostart_enabled"}})["value"], false);
  EXPECT_EQ(host.Send({{"cmd", "set_autostart_enabled"}, {"args", {{"enabled", true}}}})["value"],
            nullptr);
  EXPECT_EQ(host.Send({{"cmd", "get_autostart_enabled"}})["value"], true);
  json effects = host.Send({{"host", "effects"}})["value"];
  EXPECT_EQ(effects["autostart"]["enabled"], true);
  std::string entry = effects["autostart"]["entry"];
  // The quote at the start shows that --minimized follows directly after something quoted, and the
  // newline that nothing comes after it on that line.
  EXPECT_NE(entry.find("\" --minimized\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::exists(root_ / "autostart" / "talvex.desktop"));
  EXPECT_EQ(host.Close(), 0);

  // The next start brings the entry back in line with the stored setting (still off).
  HostProcess again(TEST_HOST, root_ / "data", Args());
  // set_autostart_enabled changed the entry but not the stored autoStart setting, so the start
  // that follows removes the file again.
  EXPECT_FALSE(fs::exists(root_ / "autostart" / "talvex.desktop"));
  EXPECT_EQ(again.Close(), 0);
}

TEST_F(TestHostDesktopTest, WindowsTrayAndSecondLaunch) {
  HostProcess host(TEST_HOST, root_ / "data", Args({"--", "--minimized"}));
  json windows = host.Send({{"host", "effects"}})["value"]["windows"];
  EXPECT_EQ(windows["main"]["visible"], false);  // started with --minimized
  EXPECT_EQ(windows["overlay"]["visible"], false);

  // A second launch brings the main window to the front even though its own arguments contain
  // --minimized; that flag counts only for the first start.
  EXPECT_EQ(host.Send({{"host", "second_launch"}, {"args", {"talvex", "--minimized"}}})["ok"],
            true);
  windows = host.Send({{"host", "effects"}})["value"]["windows"];
  EXPECT_EQ(windows["main"]["visible"], true);
  EXPECT_EQ(windows["main"]["focused"], true);

  EXPECT_EQ(host.Send({{"host", "close_window"}, {"label", "main"}})["ok"], true);
  windows = host.Send({{"host", "effects"}})["value"]["windows"];
  EXPECT_EQ(windows["main"]["visible"], false);  // hidden, not closed

  // The main window was just hidden, so if it stays hidden here the right button did nothing to
  // it, and if it shows after the next click the left button did.
  EXPECT_EQ(host.Send({{"host", "tray_icon"}, {"button", "right"}})["ok"], true);
  EXPECT_EQ(host.Send({{"host", "effects"}})["value"]["windows"]["main"]["visible"], false);
  EXPECT_EQ(host.Send({{"host", "tray_icon"}})["ok"], true);  // a left click, button up
  EXPECT_EQ(host.Send({{"host", "effects"}})["value"]["windows"]["main"]["visible"], true);
  EXPECT_EQ(host.Send({{"host", "tray_icon"}, {"button", "thumb"}})["ok"], false);

  EXPECT_EQ(host.Send({{"cmd", "show_overlay"},
                       {"label", "overlay"},
                       {"args", {{"position", "top-right"}}}})["ok"],
            true);
  json overlay = host.Send({{"host", "effects"}})["value"]["windows"]["overlay"];
  EXPECT_EQ(overlay["visible"], true);
  // The overlay must appear without taking the focus, or the text would no longer go to the window
  // the user is typing in.
  EXPECT_EQ(overlay["focused"], false);
  EXPECT_EQ(overlay["position"], json::array({1740, 20}));

  EXPECT_EQ(host.Send({{"host", "tray_menu"}, {"item", "quit"}})["ok"], true);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The menu item ends the host by itself, so its exit is polled instead of asked for with
  // Close(). On a timeout exit_code() is still empty, and an empty optional does not equal 0, so
  // the check below fails.
  while (!host.exit_code() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(host.exit_code(), 0);
}

TEST_F(TestHostDesktopTest, ARestartUsesTheStoredShortcutsAndAutostartSetting) {
  {
    HostProcess host(TEST_HOST, root_ / "data", Args());
    EXPECT_EQ(host.Send({{"cmd", "update_hotkey"},
                         {"args", {{"hotkeyType", "toggle"}, {"hotkey", "Ctrl+Shift+K"}}}})["ok"],
              true);
    // Read after update_hotkey, because save_settings takes the whole object: a copy fetched
    // earlier would write the old toggle shortcut back over Ctrl+Shift+K.
    json settings = host.Send({{"cmd", "get_settings"}})["value"];
    settings["hotkeyPushToTalk"] = "Alt+F2";
    settings["autoStart"] = true;
    EXPECT_EQ(host.Send({{"cmd", "save_settings"}, {"args", {{"newSettings", settings}}}})["ok"],
              true);
    EXPECT_EQ(host.Close(), 0);
  }
  // With the file gone, finding it later proves that the second start wrote it and that it is not
  // left over from the save.
  fs::remove(root_ / "autostart" / "talvex.desktop");  // the next start writes it again

  HostProcess again(TEST_HOST, root_ / "data", Args());
  auto messages = again.LogMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Loaded hotkeys: toggle=Ctrl+Shift+K, push_to_talk=Alt+F2"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Autostart registry synced: enabled=true"),
            messages.end());
  EXPECT_TRUE(fs::exists(root_ / "autostart" / "talvex.desktop"));
  EXPECT_EQ(
      again.Send({{"host", "shortcut"}, {"shortcut", "Ctrl+Shift+K"}, {"state", "pressed"}})["ok"],
      true);
  EXPECT_EQ(again.Send({{"host", "shortcut"}, {"shortcut", "Alt+F2"}, {"state", "pressed"}})["ok"],
            true);
  // The former toggle shortcut must be gone and not merely joined by the new one.
  EXPECT_EQ(
      again.Send(
          {{"host", "shortcut"}, {"shortcut", "Ctrl+Alt+Space"}, {"state", "pressed"}})["error"],
      "shortcut Ctrl+Alt+Space is not registered");
  EXPECT_EQ(again.Events("hotkey_toggle").size(), 1u);
  EXPECT_EQ(again.Events("hotkey_push_start").size(), 1u);
  EXPECT_EQ(again.Close(), 0);
}

TEST_F(TestHostDesktopTest, ADataFolderThatCannotHoldTheDatabaseEndsTheStart) {
  std::ofstream(root_ / "data") << "a file where the data folder should be";
  // The command line is put together by hand and started as a plain child process, because this
  // host is expected to exit during setup and only its exit code and output matter.
  std::vector<std::string> argv = {TEST_HOST, "--data-dir", (root_ / "data").string(), "--stdio"};
  for (const auto& arg : Args()) argv.push_back(arg);
  const fs::path output = root_ / "host-output.txt";
  auto host = ChildProcess::Start(argv, {.output_path = output.string()});
  ASSERT_TRUE(host) << host.error().text();
  // The code is empty if the host is still running after 20 seconds. It is compared only after the
  // output has been read, so that a failure can show what the host printed.
  const std::optional<int> code = host->Wait(20s);
  std::ostringstream err_text;
  // Inserting an empty file's buffer sets the stream's fail bit but leaves str() empty, so a host
  // that printed nothing gives an empty text here.
  err_text << std::ifstream(output).rdbuf();
  const std::string err = err_text.str();
  ASSERT_EQ(code, 1) << "the host did not end, or ended otherwise: " << err;
  EXPECT_NE(err.find("test-host: setup failed: Failed to initialize database: SQLite error: unable "
                     "to open database file"),
            std::string::npos)
      << err;
}

}  // namespace
