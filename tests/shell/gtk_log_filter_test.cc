// The GTK platform's filter of GDK's messages: once the platform has started, GDK's report of an
// unbalanced thaw of a toplevel's updates is dropped and every other GDK and GTK message still
// reaches standard error. Needs a display (runs under xvfb-run).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "config/app_config.h"
#include "config/assets.h"
#include "shell/gtk_platform.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "support/temp_dir.h"

namespace talvex::shell {
namespace {

// What `emit` writes on standard error.
std::string StandardErrorOf(const std::function<void()>& emit) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  std::FILE* file = std::tmpfile();
  if (saved < 0 || file == nullptr) {
    ADD_FAILURE() << "cannot redirect standard error";
    return {};
  }
  ::dup2(::fileno(file), STDERR_FILENO);
  emit();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

struct Report {
  const char* domain;
  GLogLevelFlags level;
  const char* message;
  bool shown;
};

TEST(GtkLogFilterTest, OnlyGdksUnbalancedThawReportIsDropped) {
  const testing::TempDir root{"talvex-log-filter"};  // outlives the shell
  std::filesystem::create_directories(root / "runtime");
  GtkPlatformOptions options;
  options.storage_dir = root / "storage";
  options.cache_dir = root / "cache";
  options.single_instance = MakeSocketSingleInstance(root / "runtime");
  Shell shell(MakeGtkPlatform(std::move(options)), LaunchInfo{{"talvex"}, "/"});
  static const config::EmbeddedAssetTable kNoAssets;
  auto context = config::BuildAppContext(kNoAssets, config::BuildValues{"http://127.0.0.1:9", ""});
  ASSERT_TRUE(context.has_value());
  auto built = shell.Build(std::move(*context));  // opens the display and installs the filter
  ASSERT_TRUE(built.has_value()) << built.error().text();
  ASSERT_TRUE(*built);

  // The texts as GDK and GTK word them (G_STRFUNC, then the failed check).
  const Report reports[] = {
      {"Gdk", G_LOG_LEVEL_CRITICAL,
       "gdk_window_thaw_toplevel_updates: assertion 'window->update_and_descendants_freeze_count > "
       "0' failed",
       false},
      {"Gdk", G_LOG_LEVEL_CRITICAL,
       "gdk_window_thaw_toplevel_updates: assertion 'window->window_type != GDK_WINDOW_CHILD' "
       "failed",
       true},
      {"Gdk", G_LOG_LEVEL_CRITICAL,
       "gdk_window_get_width: assertion 'GDK_IS_WINDOW (window)' failed", true},
      {"Gtk", G_LOG_LEVEL_CRITICAL,
       "gdk_window_thaw_toplevel_updates: assertion 'window->update_and_descendants_freeze_count > "
       "0' failed",
       true},
      {"Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed",
       true},
  };
  for (const Report& report : reports) {
    SCOPED_TRACE(std::string(report.domain) + ": " + report.message);
    const std::string printed =
        StandardErrorOf([&] { g_log(report.domain, report.level, "%s", report.message); });
    EXPECT_EQ(printed.find(report.message) != std::string::npos, report.shown) << printed;
  }

  // A check that GDK itself fails is printed as ever.
  const std::string printed = StandardErrorOf([] { (void)gdk_window_get_width(nullptr); });
  EXPECT_NE(printed.find("gdk_window_get_width: assertion"), std::string::npos) << printed;
}

}  // namespace
}  // namespace talvex::shell
