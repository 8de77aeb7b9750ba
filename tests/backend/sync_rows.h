// History rows as the program pushes them to talvex-backend's sync service, for the tests and
// benchmarks that push them.
#pragma once

#include <string>

#include "base/json.h"

namespace talvex::testing {

// One history row as the program pushes it: a dictation of 4.2 s with push-to-talk.
inline Json HistoryRow(int client_id, const std::string& text, const std::string& window_title,
                       const std::string& window_process) {
  return Json{{"text", text},
              {"audioDurationMs", 4200},
              {"processingTimeMs", 800},
              {"createdAt", "2025-01-31 14:05:09"},
              {"activeWindowTitle", window_title},
              {"activeWindowProcess", window_process},
              {"recordingMode", "push_to_talk"},
              {"modelUsed", "base.en"},
              {"llmCleanupUsed", false},
              {"llmProvider", nullptr},
              {"clientId", client_id}};
}

// The body of a push of `count` toggled dictations of 1 s without a window title: row `i` (from
// 0) has the text `text_prefix` followed by `i`, and the client id `first_id + i`.
inline std::string HistoryRowsJson(int count, const std::string& text_prefix = "row ",
                                   int first_id = 1) {
  Json rows = Json::array();
  for (int i = 0; i < count; ++i) {
    rows.push_back({{"text", text_prefix + std::to_string(i)},
                    {"audioDurationMs", 1000},
                    {"processingTimeMs", 200},
                    {"createdAt", "2025-01-31 14:05:09"},
                    {"activeWindowTitle", nullptr},
                    {"activeWindowProcess", "editor"},
                    {"recordingMode", "toggle"},
                    {"modelUsed", "base.en"},
                    {"llmCleanupUsed", false},
                    {"llmProvider", nullptr},
                    {"clientId", first_id + i}});
  }
  return DumpJson(rows);
}

}  // namespace talvex::testing
