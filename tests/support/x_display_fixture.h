// A private X server for a whole test suite and a fresh X client for every test on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/x_client.h"
#include "support/x_server.h"

namespace talvex::testing {

class XDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = XServer::Start();
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    auto client = XClient::Connect();
    ASSERT_TRUE(client) << client.error().text();
    client_ = std::move(*client);
  }

  static inline XServer* server_ = nullptr;
  std::unique_ptr<XClient> client_;
};

}  // namespace talvex::testing
