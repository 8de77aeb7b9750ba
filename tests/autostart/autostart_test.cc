#include "autostart/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace talvex::autostart {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the entry the way a desktop's launcher does: the key file's string value, field codes,
// then the quoting of the command line.
std::vector<std::string> LaunchedArguments(const fs::path& entry, std::vector<std::string>* keys) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error))
      << (error ? error->message : "");
  gsize count = 0;
  g_auto(GStrv) names = g_key_file_get_keys(file, "Desktop Entry", &count, nullptr);
  for (gsize i = 0; i < count; ++i) keys->push_back(names[i]);
  g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  if (exec == nullptr) return {};
  gint argc = 0;
  g_auto(GStrv) argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  std::vector<std::string> args;
  for (gint i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    std::string expanded;  // "%%" is a literal "%"; any other "%x" would be a field code
    for (std::size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] == '%') {
        EXPECT_TRUE(k + 1 < arg.size() && arg[k + 1] == '%') << "field code in " << exec;
        ++k;
      }
      expanded += arg[k];
    }
    args.push_back(expanded);
  }
  return args;
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/talvex-autostart-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    SetAutostartDirOverride(std::nullopt);
  }
  void TearDown() override {
    if (old_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(root_);
  }
  fs::path Entry() const { return root_ / "config" / "autostart" / "talvex.desktop"; }

  fs::path root_;
  std::optional<std::string> old_config_;
};

TEST_F(AutostartTest, EntryLivesUnderXdgConfigHome) {
  EXPECT_EQ(AutostartDir(), root_ / "config" / "autostart");
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // ignored, as XDG says
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') {
    EXPECT_EQ(AutostartDir(), fs::path(home) / ".config" / "autostart");
  }
  SetAutostartDirOverride(root_ / "elsewhere");
  EXPECT_EQ(AutostartDir(), root_ / "elsewhere");
  SetAutostartDirOverride(std::nullopt);
}

TEST_F(AutostartTest, EnableWritesAnEntryThatLaunchesThePathMinimized) {
  EXPECT_FALSE(IsAutoStartEnabled());
  ASSERT_TRUE(SetAutoStartFor(true, "/opt/Talvex App/talvex"));
  EXPECT_TRUE(IsAutoStartEnabled());
  EXPECT_EQ(ReadFile(Entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Talvex\n"
            "Comment=Push-to-talk dictation\n"
            "Exec=\"/opt/Talvex App/talvex\" --minimized\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(fs::status(Entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(AutostartTest, NoPathCanAddKeysOrFieldCodes) {
  const std::vector<std::string> paths = {
      "/usr/bin/talvex",
      "/home/a b/talvex",
      "/tmp/quote\"d/talvex",
      "/tmp/$HOME/`id`/talvex",
      "/tmp/100%/%u %F/talvex%",
      "/tmp/back\\slash\\\\/talvex",
      "/tmp/new\nHidden=true\nExec=/bin/evil/talvex",
      "/tmp/tab\tand\rreturn/talvex",
      "/tmp/semi;colon|pipe&amp<>~*?#()'single'/talvex",
      "/tmp/\xC3\xA9t\xC3\xA9/talvex",
  };
  for (const auto& path : paths) {
    ASSERT_TRUE(SetAutoStartFor(true, path)) << path;
    std::vector<std::string> keys;
    auto args = LaunchedArguments(Entry(), &keys);
    EXPECT_EQ(args, (std::vector<std::string>{path, "--minimized"})) << path;
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Name", "Comment", "Exec", "Terminal",
                                              "X-GNOME-Autostart-enabled"}))
        << path;
  }
}

TEST_F(AutostartTest, PathsThatCannotBeWrittenAreRefusedAndChangeNothing) {
  ASSERT_TRUE(SetAutoStartFor(true, "/usr/bin/talvex"));
  std::string before = ReadFile(Entry());
  for (const std::string path :
       {"/tmp/bell\a/talvex", "/tmp/bad\xFFutf8/talvex", "/tmp/overlong\xC0\xAF/talvex"}) {
    auto result = SetAutoStartFor(true, path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().text(),
              "Registry operation failed: the program's path cannot be written in an autostart entry");
  }
  EXPECT_EQ(ReadFile(Entry()), before);
}

TEST_F(AutostartTest, EnablingTwiceLeavesOneEntryWithTheCurrentPathAndNoTemporaryFiles) {
  ASSERT_TRUE(SetAutoStartFor(true, "/old/place/talvex"));
  ASSERT_TRUE(SetAutoStartFor(true, "/new/place/talvex"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Entry().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"talvex.desktop"});
  EXPECT_NE(ReadFile(Entry()).find("Exec=\"/new/place/talvex\" --minimized\n"), std::string::npos);
}

TEST_F(AutostartTest, EnableUsesTheRunningExecutable) {
  ASSERT_TRUE(SetAutoStart(true));
  std::vector<std::string> keys;
  auto args = LaunchedArguments(Entry(), &keys);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(fs::path(args[0]), fs::read_symlink("/proc/self/exe"));
}

TEST_F(AutostartTest, DisablingDeletesTheEntryAndNeverFails) {
  EXPECT_TRUE(SetAutoStart(false));  // no folder at all
  ASSERT_TRUE(SetAutoStartFor(true, "/usr/bin/talvex"));
  EXPECT_TRUE(SetAutoStart(false));
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_TRUE(SetAutoStart(false));  // nothing left to delete
}

TEST_F(AutostartTest, AnEntryLeftByAnotherCopyCountsAsEnabled) {
  fs::create_directories(Entry().parent_path());
  std::ofstream(Entry()) << "[Desktop Entry]\nExec=/somewhere/else --minimized\n";
  EXPECT_TRUE(IsAutoStartEnabled());
}

TEST_F(AutostartTest, AFolderInTheWayIsAWriteFailure) {
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "autostart") << "not a folder";
  auto result = SetAutoStartFor(true, "/usr/bin/talvex");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("Registry operation failed: ")) << result.error().text();
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_TRUE(SetAutoStart(false));

  fs::remove(root_ / "config" / "autostart");
  fs::create_directories(Entry());  // the entry's own name taken by a folder
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_FALSE(SetAutoStartFor(true, "/usr/bin/talvex"));
}

}  // namespace
}  // namespace talvex::autostart
