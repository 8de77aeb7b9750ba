/*
 * Tests the desktop entry that starts the program at login, and the lookup of the installed
 * program that entry should name. The fixture points the XDG config and data variables into a
 * temporary folder, where the tests write application entries and program files of their own.
 * SetAutoStart(true) names what InstalledProgram finds there, or else the running executable,
 * while SetAutoStartFor takes the path from the test. The result is compared as exact text or
 * decoded with GLib by LaunchedArguments, which shows what a launcher would really run.
 */
#include "autostart/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "autostart/installed_program.h"
#include "support/temp_dir.h"

namespace talvex::autostart {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, without a failure of its own.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the entry the way a desktop's launcher does: the key file's string value, field codes,
// then the quoting of the command line.
std::vector<std::string> LaunchedArguments(const fs::path& entry, std::vector<std::string>* keys) {
  // The g_auto declarations free their values on every way out, the early return included.
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  EXPECT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error))
      << (error ? error->message : "");
  gsize count = 0;
  g_auto(GStrv) names = g_key_file_get_keys(file, "Desktop Entry", &count, nullptr);
  // Keys are appended and the vector is not cleared, so a caller that compares them must pass an
  // empty one.
  for (gsize i = 0; i < count; ++i) keys->push_back(names[i]);
  g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  if (exec == nullptr) return {};
  gint argc = 0;
  g_auto(GStrv) argv = nullptr;
  // This splits and unquotes like a shell but expands nothing: $HOME or a backquoted command in a
  // path has to come out as the same characters.
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  std::vector<std::string> args;
  for (gint i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    std::string expanded;  // "%%" is a literal "%"; any other "%x" would be a field code
    for (std::size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] == '%') {
        EXPECT_TRUE(k + 1 < arg.size() && arg[k + 1] == '%') << "field code in " << exec;
        // Skips the first sign of the pair so that the second is appended below: "100%%" becomes
        // "100%". After a lone sign at the end, k equals the size, where operator[] still gives a
        // null character.
        ++k;
      }
      expanded += arg[k];
    }
    args.push_back(expanded);
  }
  return args;
}

// Gives each test empty config and data folders through the environment, which belongs to the
// whole process and therefore has to be put back afterwards.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // No Talvex installed on this machine is seen: the data path is the test's own.
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      // A variable that was not set gets no map entry, which lets TearDown tell it from one set to
      // an empty string.
      if (const char* value = std::getenv(name)) old_data_[name] = value;
    }
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
    // The override wins over XDG_CONFIG_HOME, so one left in place would lead the tests away from
    // their own folder.
    SetAutostartDirOverride(std::nullopt);
  }
  void TearDown() override {
    // A variable that was unset before is removed again, not left empty.
    if (old_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      if (old_data_.count(name)) {
        ::setenv(name, old_data_[name].c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  fs::path Entry() const { return root_ / "config" / "autostart" / "talvex.desktop"; }

  // Must stay declared before root_, which is initialised from it. The folder lasts as long as the
  // fixture, so it is still there during TearDown.
  talvex::testing::TempDir temp_{"talvex-autostart"};
  fs::path root_ = temp_.path();
  std::optional<std::string> old_config_;
  std::map<std::string, std::string> old_data_;
};

TEST_F(AutostartTest, EntryLivesUnderXdgConfigHome) {
  EXPECT_EQ(AutostartDir(), root_ / "config" / "autostart");
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // ignored, as XDG says
  const char* home = std::getenv("HOME");
  // The fallback can be predicted only when HOME is an absolute path, so the check is skipped
  // otherwise.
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
  // The mode must be 0644: the owner may write, everyone may read, and nobody may execute. The
  // mask leaves out the set-ID and sticky bits.
  EXPECT_EQ(fs::status(Entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

// Each path has to survive three layers of escaping: the command line's quotes, the doubled
// percent sign and the key file's own escapes. The path with newlines is the sharpest case:
// unescaped, its second line would become a Hidden key and its third another Exec.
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
    // Comparing the arguments catches a path that was split or altered; comparing the keys below
    // catches lines that a path managed to add.
    EXPECT_EQ(args, (std::vector<std::string>{path, "--minimized"})) << path;
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Name", "Comment", "Exec", "Terminal",
                                              "X-GNOME-Autostart-enabled"}))
        << path;
  }
}

TEST_F(AutostartTest, PathsThatCannotBeWrittenAreRefusedAndChangeNothing) {
  ASSERT_TRUE(SetAutoStartFor(true, "/usr/bin/talvex"));
  std::string before = ReadFile(Entry());
  // A control character, a byte that never occurs in UTF-8, and an overlong encoding of "/". Tabs,
  // newlines and carriage returns are not refused, as the test above shows.
  for (const std::string path :
       {"/tmp/bell\a/talvex", "/tmp/bad\xFFutf8/talvex", "/tmp/overlong\xC0\xAF/talvex"}) {
    auto result = SetAutoStartFor(true, path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(
        result.error().text(),
        "Registry operation failed: the program's path cannot be written in an autostart entry");
  }
  // The refusal has to come before the existing entry is touched, so the earlier autostart keeps
  // working.
  EXPECT_EQ(ReadFile(Entry()), before);
}

TEST_F(AutostartTest, EnablingTwiceLeavesOneEntryWithTheCurrentPathAndNoTemporaryFiles) {
  ASSERT_TRUE(SetAutoStartFor(true, "/old/place/talvex"));
  ASSERT_TRUE(SetAutoStartFor(true, "/new/place/talvex"));
  std::vector<std::string> names;
  // Lists the whole folder, so a leftover temporary file would show up beside the entry.
  for (const auto& entry : fs::directory_iterator(Entry().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"talvex.desktop"});
  EXPECT_NE(ReadFile(Entry()).find("Exec=\"/new/place/talvex\" --minimized\n"), std::string::npos);
}

// The fixture's data folders hold no application entry here, so the path falls back to the running
// executable, which is the test binary itself.
TEST_F(AutostartTest, EnableUsesTheRunningExecutable) {
  ASSERT_TRUE(SetAutoStart(true));
  std::vector<std::string> keys;
  auto args = LaunchedArguments(Entry(), &keys);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(fs::path(args[0]), fs::read_symlink("/proc/self/exe"));
}

// An application entry in `data_dir`/applications with the given lines after its group.
void WriteApplicationEntry(const fs::path& data_dir, const std::string& lines) {
  fs::create_directories(data_dir / "applications");
  std::ofstream(data_dir / "applications" / "talvex.desktop")
      << "[Desktop Entry]\nType=Application\nName=Talvex\n"
      << lines;
}

// A program file, executable or not.
fs::path WriteProgram(const fs::path& path, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  // Replaces the mode outright, giving 0700 or 0600, so the result does not depend on the umask.
  fs::permissions(
      path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
      fs::perm_options::replace);
  return path;
}

TEST_F(AutostartTest, TheInstalledProgramIsTheOneTheFirstInstalledEntryNames) {
  const fs::path user_program = WriteProgram(root_ / "home" / "bin" / "talvex", true);
  const fs::path system_program = WriteProgram(root_ / "usr" / "bin" / "talvex", true);
  const fs::path not_runnable = WriteProgram(root_ / "other" / "bin" / "talvex", false);
  const fs::path spaced = WriteProgram(root_ / "my programs" / "talvex", true);
  // An entry of nullopt means that no file is written in that data folder; an expected nullopt
  // means that no installed program is found.
  struct Case {
    const char* what;
    std::optional<std::string> user_entry;
    std::optional<std::string> system_entry;
    std::optional<fs::path> expected;
  };
  // The user's data folder is asked before the system's, and an entry marked as a build tree is
  // passed over. The program is taken from TryExec alone, which must be an absolute path to an
  // existing executable file; Exec does not stand in for it.
  const Case cases[] = {
      {"nothing installed", std::nullopt, std::nullopt, std::nullopt},
      {"the user's install", "TryExec=" + user_program.string() + "\n", std::nullopt, user_program},
      {"the user's install shadows the system's", "TryExec=" + user_program.string() + "\n",
       "TryExec=" + system_program.string() + "\n", user_program},
      {"a build's registration is no install",
       "TryExec=" + user_program.string() + "\nX-Talvex-Build-Tree=true\n", std::nullopt,
       std::nullopt},
      {"past a build's registration to the system's install",
       "TryExec=" + user_program.string() + "\nX-Talvex-Build-Tree=true\n",
       "TryExec=" + system_program.string() + "\n", system_program},
      {"a program that is gone", "TryExec=" + (root_ / "gone" / "talvex").string() + "\n",
       std::nullopt, std::nullopt},
      {"a program that cannot run", "TryExec=" + not_runnable.string() + "\n", std::nullopt,
       std::nullopt},
      {"a relative TryExec", "TryExec=talvex\n", std::nullopt, std::nullopt},
      {"no TryExec", "Exec=" + user_program.string() + " %u\n", std::nullopt, std::nullopt},
      {"a path with a blank", "TryExec=" + spaced.string() + "\n", std::nullopt, spaced},
      {"not a desktop entry", "garbage without a group\n[", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both folders are cleared first, or an entry from the previous case could answer for this
    // one.
    fs::remove_all(root_ / "data");
    fs::remove_all(root_ / "system");
    if (c.user_entry) WriteApplicationEntry(root_ / "data", *c.user_entry);
    if (c.system_entry) WriteApplicationEntry(root_ / "system", *c.system_entry);
    EXPECT_EQ(InstalledProgram(), c.expected);
  }
}

TEST_F(AutostartTest, EnableNamesTheInstalledProgramWhenTalvexIsInstalled) {
  const fs::path installed = WriteProgram(root_ / "home" / ".local" / "bin" / "talvex", true);
  WriteApplicationEntry(root_ / "data", "TryExec=" + installed.string() + "\n");
  ASSERT_TRUE(SetAutoStart(true));
  std::vector<std::string> keys;
  EXPECT_EQ(LaunchedArguments(Entry(), &keys),
            (std::vector<std::string>{installed.string(), "--minimized"}));

  // Once it is uninstalled, the running program is the one again.
  fs::remove(installed);
  // The application entry is still there, but its TryExec now names a missing file, so enabling
  // again rewrites the autostart entry with the running executable.
  ASSERT_TRUE(SetAutoStart(true));
  auto args = LaunchedArguments(Entry(), &keys);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(fs::path(args[0]), fs::read_symlink("/proc/self/exe"));
}

// Disabling succeeds from each starting point: no autostart folder, an entry present, and an entry
// already deleted.
TEST_F(AutostartTest, DisablingDeletesTheEntryAndNeverFails) {
  EXPECT_TRUE(SetAutoStart(false));  // no folder at all
  ASSERT_TRUE(SetAutoStartFor(true, "/usr/bin/talvex"));
  EXPECT_TRUE(SetAutoStart(false));
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_TRUE(SetAutoStart(false));  // nothing left to delete
}

// The state is read from the entry's presence, not from the program it names, so an Exec pointing
// elsewhere still counts.
TEST_F(AutostartTest, AnEntryLeftByAnotherCopyCountsAsEnabled) {
  fs::create_directories(Entry().parent_path());
  std::ofstream(Entry()) << "[Desktop Entry]\nExec=/somewhere/else --minimized\n";
  EXPECT_TRUE(IsAutoStartEnabled());
}

TEST_F(AutostartTest, AFolderInTheWayIsAWriteFailure) {
  fs::create_directories(root_ / "config");
  // A plain file where the autostart folder belongs keeps the folder from being created. Enabling
  // must report that, while disabling still succeeds because there is no entry to delete.
  std::ofstream(root_ / "config" / "autostart") << "not a folder";
  auto result = SetAutoStartFor(true, "/usr/bin/talvex");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("Registry operation failed: "))
      << result.error().text();
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_TRUE(SetAutoStart(false));

  // The plain file has to go first, since the next line creates a folder of the same name on the
  // way to the entry.
  fs::remove(root_ / "config" / "autostart");
  fs::create_directories(Entry());  // the entry's own name taken by a folder
  // Something with the entry's name is not enough: a folder there does not count as enabled.
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_FALSE(SetAutoStartFor(true, "/usr/bin/talvex"));
}

}  // namespace
}  // namespace talvex::autostart
