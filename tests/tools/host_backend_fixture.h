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
#include "support/temp_dir.h"

namespace talvex::testing {

class HostAgainstBackend : public ::testing::Test {
 protected:
  // `folder_prefix` names the folder; `config` holds the settings besides the backend's address
  // and key.
  HostAgainstBackend(std::string folder_prefix, nlohmann::json config)
      : temp_(folder_prefix), config_(std::move(config)) {
    ann_.id = "u1";
    ann_.email = "ann@example.com";
    ann_.password = "pw";
    ann_.access_token = "ann-token";
    ann_.refresh_token = "ann-refresh";
  }

  void SetUp() override {
    ASSERT_GT(backend_.Start(), 0);
    backend_.AddAccount(ann_);
    config_["backendUrl"] = backend_.Url();
    config_["anonKey"] = "test-anon";
    std::ofstream(dir_ / "config.json") << config_.dump();
  }
  void TearDown() override { backend_.Stop(); }

  TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  nlohmann::json config_;
  FakeAccount ann_;
  FakeBackend backend_;
};

}  // namespace talvex::testing
