// The program's dispatcher on its own command thread and task pool, with a state, a handle and a
// temporary folder, for tests that reach the commands the way the pages do.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/paths.h"
#include "commands/dispatcher.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace talvex::testing {

struct Answer {
  bool ok;
  Json value;
};

class DispatcherFixture : public ::testing::Test {
 protected:
  // `folder_prefix` names the temporary folder; `registry` is the command table under test.
  DispatcherFixture(commands::CommandRegistry registry, std::string thread_name,
                    std::string folder_prefix)
      : temp_(folder_prefix),
        registry_(std::move(registry)),
        command_thread_(std::move(thread_name), /*start_held=*/false),
        dispatcher_(registry_, command_thread_, pool_) {}

  void SetUp() override {
    handle_.events = &events_;
    handle_.tasks = &pool_;
    dispatcher_.SetState(&state_);
    dispatcher_.SetHandle(&handle_);
  }
  void TearDown() override {
    pool_.WaitIdle();
    paths::SetDataDirOverride(std::nullopt);
  }

  // Makes the temporary folder the data folder and opens the program's database and key there.
  void OpenStore(const std::filesystem::path& key_file) {
    paths::SetDataDirOverride(dir_);
    auto db = database::Database::OpenDefault();
    ASSERT_TRUE(db) << db.error().message;
    *state_.db.Lock() = std::move(*db);
    cipher_ = std::make_unique<database::SecretBoxCipher>(key_file);
    state_.api_key_cipher = cipher_.get();
  }

  // Calls `name` with `payload` as a page would and waits for its answer.
  Answer Call(const std::string& name, Json payload = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    shell::CommandCall call;
    call.name = name;
    call.payload = std::move(payload);
    call.window_label = "main";
    call.reply = shell::Reply([promise](bool ok, Json value) {
      promise->set_value(Answer{ok, std::move(value)});
    });
    if (!dispatcher_.Dispatch(std::move(call))) {
      ADD_FAILURE() << "no command " << name;
      return {false, Json("Command " + name + " not found")};
    }
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << name;
      return {false, Json("no answer")};
    }
    return future.get();
  }

  TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  std::unique_ptr<database::SecretBoxCipher> cipher_;
  commands::CommandRegistry registry_;
  TaskPool pool_;
  SerialExecutor command_thread_;
  runtime::AppState state_;
  RecordingEventSink events_;
  runtime::AppHandle handle_;
  commands::Dispatcher dispatcher_;
};

}  // namespace talvex::testing
