/*
 * Pins how settings are kept as one text per key in the settings table, with the API key sealed by
 * a cipher whose secret lies in a file of its own. The fixture stores and loads through one
 * database and one cipher, so a value can be checked both as raw text and as read back. The cipher
 * tests need no database and work in a temporary directory.
 */
#include "database/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "database/history.h"
#include "records/settings_fields.h"
#include "test_support.h"

namespace talvex::database {
namespace {

using settings::OverlayPosition;
using settings::Settings;
using settings::WhisperModel;
using testing::Rows;

class SettingsStoreTest : public testing::DatabaseTest {
 protected:
  SecretBoxCipher cipher_{dir_ / "config" / "Talvex" / "secret.key"};

  Settings Load() {
    auto loaded = LoadSettings(db_, cipher_);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded.value_or(Settings{});
  }
  // A failed lookup and an absent key both give "<missing>", which tells them apart from a key
  // stored with empty text.
  std::string Stored(const std::string& key) {
    auto value = GetSetting(db_, key);
    return value && *value ? **value : "<missing>";
  }
};

TEST_F(SettingsStoreTest, FreshDatabaseLoadsDefaults) {
  EXPECT_EQ(Load(), Settings{});
  // With the rows gone the defaults must come from the code, not from what a new database was
  // filled with.
  testing::Exec(db_, "DELETE FROM settings");
  EXPECT_EQ(Load(), Settings{});
}

TEST_F(SettingsStoreTest, StoredTextsFallBackPerKey) {
  struct Case {
    std::string key;
    std::string stored;
    std::function<bool(const Settings&)> check;
  };
  // Enumerated values are stored as JSON strings, so base without quotes falls back while blanks
  // around "base" are accepted. Durations are plain digits: a plus sign and leading zeros pass,
  // but 4294967296 is one above the 32-bit range and gives the default 3000, as do fractions and
  // empty text. Flags count as set for the exact text true. An empty hotkey is a value of its own
  // and does not fall back.
  const std::vector<Case> cases = {
      {"whisper_model", "base", [](auto& s) { return s.whisper_model == WhisperModel::kAuto; }},
      {"whisper_model", "\"Base\"", [](auto& s) { return s.whisper_model == WhisperModel::kAuto; }},
      {"whisper_model", " \"base\" ",
       [](auto& s) { return s.whisper_model == WhisperModel::kBase; }},
      {"overlay_duration_ms", "+2500", [](auto& s) { return s.overlay_duration_ms == 2500; }},
      {"overlay_duration_ms", "007", [](auto& s) { return s.overlay_duration_ms == 7; }},
      {"overlay_duration_ms", "4294967296", [](auto& s) { return s.overlay_duration_ms == 3000; }},
      {"overlay_duration_ms", "25.5", [](auto& s) { return s.overlay_duration_ms == 3000; }},
      {"overlay_duration_ms", "", [](auto& s) { return s.overlay_duration_ms == 3000; }},
      {"llm_cleanup_enabled", "TRUE", [](auto& s) { return !s.llm_cleanup_enabled; }},
      {"llm_cleanup_enabled", "1", [](auto& s) { return !s.llm_cleanup_enabled; }},
      {"auto_start", "true", [](auto& s) { return s.auto_start; }},
      {"hotkey_toggle", "", [](auto& s) { return s.hotkey_toggle.empty(); }},
      {"overlay_position", "\"top-left\"",
       [](auto& s) { return s.overlay_position == OverlayPosition::kTopLeft; }},
      {"overlay_position", "top-left",
       [](auto& s) { return s.overlay_position == OverlayPosition::kBottomCenter; }},
      // A key stored in clear by an older release is read as it is.
      {"groq_api_key", "gsk_clear", [](auto& s) { return s.groq_api_key == "gsk_clear"; }},
      // A protected value this machine cannot decrypt gives no key.
      {"groq_api_key", "enc:v1:AAAA", [](auto& s) { return s.groq_api_key.empty(); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetSetting(db_, c.key, c.stored));
    EXPECT_TRUE(c.check(Load())) << c.key << " = '" << c.stored << "'";
    // Clears the key so that the cases that follow start from its default and not from this text.
    testing::Exec(db_, "DELETE FROM settings WHERE key = '" + c.key + "'");
  }
}

TEST_F(SettingsStoreTest, StoreWritesEveryKeyInItsStoredForm) {
  Settings s;
  s.hotkey_push_to_talk = "Ctrl+Q";
  s.hotkey_toggle = "Alt+T";
  s.whisper_model = WhisperModel::kBase;
  s.llm_cleanup_enabled = true;
  s.llm_provider = settings::LLMProvider::kGroq;
  s.groq_api_key = "gsk_secret_value";
  s.overlay_position = OverlayPosition::kTopCenter;
  s.overlay_duration_ms = 7;
  s.auto_start = true;
  // Every field differs from its default, so the load below shows one stored or read wrongly.
  fields::ForEach(records::settings::SettingsFields<Settings>(), [&](const auto& field) {
    EXPECT_NE(s.*field.member, Settings{}.*field.member) << field.column();
  });
  // Backdates the rows so that one the store passes over can be told by its old time; the count
  // further down must be 0.
  testing::Exec(db_, "UPDATE settings SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(StoreSettings(db_, s, cipher_));
  EXPECT_EQ(Stored("hotkey_push_to_talk"), "Ctrl+Q");
  EXPECT_EQ(Stored("hotkey_toggle"), "Alt+T");
  EXPECT_EQ(Stored("whisper_model"), "\"base\"");
  EXPECT_EQ(Stored("llm_cleanup_enabled"), "true");
  EXPECT_EQ(Stored("llm_provider"), "\"groq\"");
  EXPECT_EQ(Stored("overlay_position"), "\"top-center\"");
  EXPECT_EQ(Stored("overlay_duration_ms"), "7");
  EXPECT_EQ(Stored("auto_start"), "true");
  EXPECT_EQ(Rows(db_, "SELECT COUNT(*) FROM settings WHERE updated_at = '2000-01-01 00:00:00'"),
            std::vector<std::string>{"0"});
  // The key is never stored in clear, and comes back unchanged.
  EXPECT_TRUE(Stored("groq_api_key").starts_with("enc:v1:"));
  EXPECT_EQ(Stored("groq_api_key").find("gsk_secret_value"), std::string::npos);
  EXPECT_EQ(Load(), s);
  // An empty key is stored empty.
  s.groq_api_key.clear();
  ASSERT_TRUE(StoreSettings(db_, s, cipher_));
  EXPECT_EQ(Stored("groq_api_key"), "");
}

TEST_F(SettingsStoreTest, FailedStoreChangesNothing) {
  // The refusal hits one key in the middle of the settings. The hotkey and the model must then
  // still have the texts of a new database, so the writes have to succeed or be undone together.
  // The trigger fires on updates, which relies on the row for llm_provider being there already.
  testing::Exec(db_,
                "CREATE TRIGGER refuse BEFORE UPDATE ON settings WHEN NEW.key = 'llm_provider' "
                "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  Settings s;
  s.hotkey_push_to_talk = "Ctrl+Q";
  s.whisper_model = WhisperModel::kLarge;
  auto stored = StoreSettings(db_, s, cipher_);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "SQLite error: disk on fire");
  EXPECT_EQ(Stored("hotkey_push_to_talk"), "Ctrl+Space");
  EXPECT_EQ(Stored("whisper_model"), "auto");
}

TEST(ApiKeyCipherTest, KeyFileIsPrivateAndReused) {
  testing::TempDir dir;
  const auto key_file = dir / "cfg" / "Talvex" / "secret.key";
  SecretBoxCipher cipher(key_file);
  // Empty text passes through without a key, so reading an unset API key must not create the file.
  EXPECT_EQ(cipher.Unprotect(""), "");
  EXPECT_FALSE(std::filesystem::exists(key_file)) << "no key is made before one is needed";
  auto sealed = cipher.Protect("gsk_123");
  ASSERT_TRUE(sealed) << sealed.error().message;
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type. Owner-only access is required of
  // the key file and also of the directory made for it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NE(*sealed, *cipher.Protect("gsk_123")) << "every seal has its own nonce";

  SecretBoxCipher again(key_file);  // a later run
  EXPECT_EQ(again.Unprotect(*sealed), "gsk_123");

  SecretBoxCipher other(dir / "other.key");
  // Sealing something first gives this cipher a key of its own, so the failure below comes from a
  // different key and not from a missing one.
  ASSERT_TRUE(other.Protect("x"));
  EXPECT_EQ(other.Unprotect(*sealed), "") << "another key cannot open it";
  std::string tampered = *sealed;
  // Puts in a character that surely differs: B where an A stood, A otherwise. A changed value must
  // give empty text, not a garbled key.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(again.Unprotect(tampered), "");
}

TEST(ApiKeyCipherTest, NoClearTextWhenTheKeyCannotBeMade) {
  testing::TempDir dir;
  testing::WriteFile(dir / "blocker", "");
  // No directory can be made below a regular file, so creating the key fails whatever rights the
  // test runs with.
  SecretBoxCipher cipher(dir / "blocker" / "secret.key");  // parent is a file
  auto sealed = cipher.Protect("gsk_123");
  ASSERT_FALSE(sealed);
  EXPECT_TRUE(sealed.error().message.starts_with("Failed to protect the API key: "));
  EXPECT_EQ(sealed.error().message.find("gsk_123"), std::string::npos);
  // Empty text needs no key, so it still succeeds where a real value fails.
  EXPECT_EQ(*cipher.Protect(""), "");
}

}  // namespace
}  // namespace talvex::database
