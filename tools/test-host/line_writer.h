// LineWriter: standard output of the test host, one complete line at a time from any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "base/json.h"

namespace talvex::test_host {

class LineWriter {
 public:
  explicit LineWriter(std::FILE* out = stdout) : out_(out) {}

  // Any thread. Invalid UTF-8 in texts is written as U+FFFD.
  void Write(const Json& object) {
    WriteText(object.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  void WriteText(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace talvex::test_host
