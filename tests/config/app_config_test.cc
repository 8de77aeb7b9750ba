/*
 * Checks the application's built-in settings by building a context from an empty asset table and
 * fixed values, then comparing its parts: program and window settings, updater and deep-link
 * sections, package data, permission totals and icon. Further tests exercise the updater
 * validation and the matching of launch arguments. The context holds the address of the asset
 * table, so the tests declare the table before the context and keep it alive as long.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <set>

#include "config/default_icon.h"

namespace talvex::config {
namespace {

// Local values in place of the release ones, so the endpoint and key expected below can be written
// out in full.
const BuildValues kTestValues{.backend_url = "http://127.0.0.1:5555",
                              .update_pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3Qga2V5"};

// Records a failed build but does not stop the test, as ASSERT cannot be used in a function that
// returns a value. The caller then gets an empty AppContext and its own checks go on from there.
AppContext Build(const EmbeddedAssetTable& assets, const BuildValues& values = kTestValues) {
  auto context = BuildAppContext(assets, values);
  EXPECT_TRUE(context.has_value()) << context.error().text();
  return std::move(context).value_or(AppContext{});
}

TEST(BuildAppContextTest, DescribesTheProgramAndItsMainWindow) {
  const EmbeddedAssetTable assets;
  const AppContext context = Build(assets);
  const AppConfig& config = context.config;
  EXPECT_EQ(config.product_name, "Talvex");
  EXPECT_EQ(config.version, "1.0.0-beta.4");
  EXPECT_EQ(config.identifier, "com.norquen.talvex");
  EXPECT_EQ(context.assets, &assets);

  // Stops the test on a wrong count, because windows[0] needs an element.
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_FALSE(w.user_agent.has_value());
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.center);
  // The position and the maximum sizes are absent, which is not the same as being zero.
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_EQ(w.width, 1000);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(w.title, "Talvex");
  EXPECT_FALSE(w.fullscreen);
  EXPECT_TRUE(w.focus && w.focusable);
  EXPECT_FALSE(w.transparent || w.maximized);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.always_on_bottom || w.always_on_top || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.content_protected || w.skip_taskbar);
  EXPECT_TRUE(w.shadow);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme);
}

TEST(BuildAppContextTest, CarriesTheUpdaterAndDeepLinkSettings) {
  const EmbeddedAssetTable assets;
  const AppContext context = Build(assets);
  const UpdaterConfig& updater = context.config.updater;
  EXPECT_EQ(updater.endpoints,
            (std::vector<std::string>{
                "http://127.0.0.1:5555/storage/v1/object/public/releases/latest/latest.json"}));
  EXPECT_EQ(updater.pubkey, kTestValues.update_pubkey);
  EXPECT_EQ(updater.install_mode, "passive");
  EXPECT_EQ(context.config.deep_link.schemes, (std::vector<std::string>{"talvex"}));

  // The plugins tree repeats in JSON what the typed fields above hold, so endpoint, key, install
  // mode and schemes have to agree in both forms.
  const Json expected = Json::parse(R"({
    "updater": {
      "endpoints": ["http://127.0.0.1:5555/storage/v1/object/public/releases/latest/latest.json"],
      "pubkey": "dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3Qga2V5",
      "windows": {"installMode": "passive"}
    },
    "deep-link": {"desktop": {"schemes": ["talvex"]}}
  })");
  EXPECT_EQ(context.config.plugins, expected);
  EXPECT_EQ(context.config.plugins.dump(), expected.dump());  // member order too
}

TEST(BuildAppContextTest, ReleaseValuesComeFromTheBuildConfiguration) {
  const EmbeddedAssetTable assets;
  auto context = BuildAppContext(assets);
  ASSERT_TRUE(context.has_value());
  const std::string endpoint = context->config.updater.endpoints.at(0);
  // The path is appended as it is, so a backend address that ended in a slash would give an
  // endpoint with two in a row.
  EXPECT_EQ(endpoint, ReleaseBuildValues().backend_url +
                          "/storage/v1/object/public/releases/latest/latest.json");
  EXPECT_FALSE(ReleaseBuildValues().backend_url.empty());
}

TEST(BuildAppContextTest, PackageVersionIsASemanticVersion) {
  const EmbeddedAssetTable assets;
  const AppContext context = Build(assets);
  const PackageMetadata& package = context.package;
  EXPECT_EQ(package.name, "Talvex");
  EXPECT_EQ(package.authors, "norquen");
  EXPECT_EQ(package.description, "Voice-to-text dictation for coding");
  EXPECT_EQ(package.slug, "talvex");
  EXPECT_EQ(package.version.ToString(), "1.0.0-beta.4");
  // Numeric pre-release parts compare as numbers: beta.4 comes before beta.10, although "4" sorts
  // after "1" as text. A pre-release also comes before its own release.
  EXPECT_LT(package.version, SemVer::Parse("1.0.0-beta.10").value());
  EXPECT_LT(package.version, SemVer::Parse("1.0.0").value());
  EXPECT_GT(package.version, SemVer::Parse("1.0.0-beta.3").value());
}

TEST(BuildAppContextTest, CarriesThePermissionTable) {
  const EmbeddedAssetTable assets;
  const AppContext context = Build(assets);
  EXPECT_EQ(context.permissions.allowed.size(), 113u);
  // A key may have several grants, so the 113 keys add up to 148.
  std::size_t grants = 0;
  for (const auto& [key, list] : context.permissions.allowed) grants += list.size();
  EXPECT_EQ(grants, 148u);
}

TEST(BuildAppContextTest, DefaultWindowIconIsTheReducedApplicationIcon) {
  const EmbeddedAssetTable assets;
  const Icon icon = Build(assets).default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 by 32 pixels of four bytes each make 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are stored row by row with alpha as the fourth byte: (31, 0) reads byte 31 * 4 + 3 =
  // 127, and (0, 31) reads byte 992 * 4 + 3 = 3971.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  // A transparent surround around an opaque emblem of more than one colour.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
  std::size_t opaque = 0;
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < std::size_t{32} * 32; ++i) {
    if (icon.rgba[i * 4 + 3] == 0xFF) ++opaque;
    // Packs three bytes into one number and leaves alpha out, so 0x12, 0x34, 0x56 become 0x123456
    // and the set counts distinct colours.
    colours.insert(icon.rgba[i * 4] << 16 | icon.rgba[i * 4 + 1] << 8 | icon.rgba[i * 4 + 2]);
  }
  // More than 256 of the 1024 pixels must be fully opaque.
  EXPECT_GT(opaque, 32u * 32u / 4);
  EXPECT_GT(colours.size(), 16u);
  // This form of std::equal takes its length from the first range, so the second must hold at
  // least 4096 bytes.
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), DefaultIconRgba().begin()));
}

TEST(UpdaterConfigTest, AnUpdaterNeedsAnEndpoint) {
  const EmbeddedAssetTable assets;
  UpdaterConfig updater = Build(assets).config.updater;
  EXPECT_TRUE(ValidateUpdaterConfig(updater).has_value());
  // Only the endpoints are taken from a configuration that has just passed, so the refusal can
  // have no other cause.
  updater.endpoints.clear();
  auto checked = ValidateUpdaterConfig(updater);
  ASSERT_FALSE(checked.has_value());
  EXPECT_FALSE(checked.error().text().empty());
}

TEST(DeepLinksOfLaunchTest, RecognisesALaunchWithOneListedAddress) {
  const DeepLinkConfig config{.schemes = {"talvex"}};
  struct LaunchCase {
    std::vector<std::string> args;
    bool deep_link;
  };
  // The accepted cases have exactly two arguments, the program path and an address whose text
  // before the first colon is a listed scheme. For /tmp/talvex:x that text is /tmp/talvex, which
  // is not listed.
  const std::vector<LaunchCase> cases = {
      {{"/usr/bin/talvex", "talvex://auth/callback#access_token=a&refresh_token=b"}, true},
      {{"/usr/bin/talvex", "talvex://auth/callback"}, true},
      {{"/usr/bin/talvex", "TALVEX://auth/callback"}, true},  // schemes ignore case
      {{"/usr/bin/talvex", "Talvex:x"}, true},
      {{"/usr/bin/talvex", "talvex:"}, true},
      {{"/usr/bin/talvex", "talvex://auth/callback", "--minimized"}, false},
      {{"/usr/bin/talvex", "--minimized", "talvex://auth/callback"}, false},
      {{"/usr/bin/talvex", "https://example.invalid/auth/callback"}, false},
      {{"/usr/bin/talvex", "talvexx://auth/callback"}, false},
      {{"/usr/bin/talvex", "xtalvex://auth/callback"}, false},
      {{"/usr/bin/talvex", "--minimized"}, false},
      {{"/usr/bin/talvex", "talvex"}, false},
      {{"/usr/bin/talvex", ""}, false},
      {{"/usr/bin/talvex", " talvex://auth"}, false},
      {{"/usr/bin/talvex", "/tmp/talvex:x"}, false},
      {{"/usr/bin/talvex"}, false},
      {{}, false},
      {{"talvex://auth/callback"}, false},  // the program path is never a link
  };
  for (const LaunchCase& c : cases) {
    // The last argument names the case, and back() must not be called on an empty list.
    SCOPED_TRACE(c.args.empty() ? std::string("(no args)") : c.args.back());
    auto links = DeepLinksOfLaunch(config, c.args);
    if (c.deep_link) {
      ASSERT_TRUE(links.has_value());
      EXPECT_EQ(*links, (std::vector<std::string>{c.args[1]}));
    } else {
      EXPECT_FALSE(links.has_value());
    }
  }
  EXPECT_FALSE(DeepLinksOfLaunch(DeepLinkConfig{}, {"talvex", "talvex://auth"}).has_value());
  // Case is ignored on the configured side too.
  EXPECT_TRUE(DeepLinksOfLaunch(DeepLinkConfig{.schemes = {"TalVex"}}, {"t", "talvex:a"}));
}

}  // namespace
}  // namespace talvex::config
