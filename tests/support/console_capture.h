// ConsoleCapture: keeps the console records of one log target while it lives, for assertions on
// the exact texts of log lines that are written to the console only.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace talvex::testing {

class ConsoleCapture {
 public:
  explicit ConsoleCapture(std::string_view target)
      : logger_(log::Console(target)),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)),
        level_(logger_.level()) {
    sink_->set_pattern("%l %v");
    logger_.sinks().push_back(sink_);
    logger_.set_level(spdlog::level::debug);
  }
  ~ConsoleCapture() {
    auto& sinks = logger_.sinks();
    std::erase(sinks, sink_);
    logger_.set_level(level_);
  }
  // "info Audio recording started", in order.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool Has(std::string_view line) const {
    for (auto& l : lines()) {
      std::string_view text(l);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      if (text == line) return true;
    }
    return false;
  }

 private:
  spdlog::logger& logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

}  // namespace talvex::testing
