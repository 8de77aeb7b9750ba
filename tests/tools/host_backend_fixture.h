// The test host against a loopback fake backend in this process: Ann's account on the backend,
// and a fresh folder whose config.json points the program at it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_backend.h"

namespace talvex::testing {

class HostAgainstBackend : public ::testing::Test {
 protected:
  // `folder_prefix` names the folder; `config` holds the settings besides the backend's address
  // and key.
  HostAgainstBackend(std::string folder_prefix, nlohmann::json config)
      : folder_prefix_(std::move(folder_prefix)), config_(std::move(config)) {
    ann_.id = "u1";
    ann_.email = "ann@example.com";
    ann_.password = "pw";
    ann_.access_token = "ann-token";
    ann_.refresh_token = "ann-refresh";
  }

  void SetUp() override {
    ASSERT_GT(backend_.Start(), 0);
    backend_.AddAccount(ann_);
    std::string pattern =
        (std::filesystem::temp_directory_path() / (folder_prefix_ + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    config_["backendUrl"] = backend_.Url();
    config_["anonKey"] = "test-anon";
    std::ofstream(dir_ / "config.json") << config_.dump();
  }
  void TearDown() override {
    backend_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string folder_prefix_;
  nlohmann::json config_;
  FakeAccount ann_;
  FakeBackend backend_;
  std::filesystem::path dir_;
};

}  // namespace talvex::testing
