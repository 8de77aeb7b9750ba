// A fake backend on loopback, a backend configuration that points at it, and a session whose
// file lives in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "account/backend.h"
#include "account/session.h"
#include "fake_backend.h"
#include "support/temp_dir.h"

namespace talvex::account {

// Reads in binary so the bytes come back unchanged; a file that cannot be opened gives an empty
// string, the same answer as an empty file.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held; the temporary stream closes at the end of the statement, so the
// text can be read back at once. The parent folder must exist.
inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class BackendFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body; the address below is asked for once the server has
    // started.
    ASSERT_GT(backend_.Start(), 0);
    config_.backend_url = backend_.Url();
    config_.anon_key = "anon-key-for-tests";
    config_.account_url = "https://talvex.test/account";
    config_.auth_limits =
        RequestLimits{std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(3)};
    config_.sync_limits =
        RequestLimits{std::chrono::seconds(2), std::chrono::seconds(2), std::nullopt};
    // Names the file without creating its folder.
    session_.Lock()->path = dir_ / "Talvex" / kSessionFileName;
  }

  void TearDown() override { backend_.Stop(); }

  std::filesystem::path SessionPath() const { return dir_ / "Talvex" / kSessionFileName; }

  testing::FakeAccount Ann() {
    testing::FakeAccount ann;
    ann.id = "0b7c-user/1";
    ann.email = "ann@example.com";
    ann.password = "correct horse";
    ann.name = "Ann";
    ann.access_token = "ann-access-token";
    ann.refresh_token = "ann-refresh-token";
    ann.expires_at = 1900000000;
    ann.oauth_code = "ann-code";
    return ann;
  }

  testing::FakeBackend backend_;
  BackendConfig config_;
  // dir_ is initialised from temp_, so temp_ has to stay above it.
  talvex::testing::TempDir temp_{"talvex-account"};
  std::filesystem::path dir_ = temp_.path();
  SessionLock session_;
};

}  // namespace talvex::account
