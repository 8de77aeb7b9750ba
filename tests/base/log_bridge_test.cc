/*
 * Checks the JSON form of backend log events by recording what the log functions emit into a sink.
 * Both Report and EmitBackendLog must produce the same kind of event, with level names in lower
 * case.
 */
#include "base/log_bridge.h"

#include <gtest/gtest.h>

#include "base/events.h"
#include "support/recording_event_sink.h"

namespace talvex {
namespace {

TEST(LogBridgeTest, BackendLogCarriesFourKeysInOrderWithNullData) {
  testing::RecordingEventSink sink;
  Report(sink, LogLevel::kWarn, "Hotkey", "Failed to register toggle hotkey: busy");
  EmitBackendLog(sink, LogLevel::kDebug, "App", "Initializing database...");
  auto payloads = sink.Payloads(events::kBackendLog);
  ASSERT_EQ(payloads.size(), 2u);
  // Comparing the dumped text, not single fields, also fixes the key order and the presence of
  // "data" as null.
  EXPECT_EQ(
      DumpJson(payloads[0]),
      R"({"level":"warn","category":"Hotkey","message":"Failed to register toggle hotkey: busy","data":null})");
  EXPECT_EQ(payloads[1]["level"], "debug");
}

TEST(LogBridgeTest, LevelTexts) {
  EXPECT_EQ(LevelText(LogLevel::kDebug), "debug");
  EXPECT_EQ(LevelText(LogLevel::kInfo), "info");
  EXPECT_EQ(LevelText(LogLevel::kWarn), "warn");
  EXPECT_EQ(LevelText(LogLevel::kError), "error");
}

TEST(LogBridgeTest, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xFF cannot occur in UTF-8. It comes out as U+FFFD, encoded as EF BF BD, and the text
  // around it is kept.
  Json value = std::string("bad \xff byte");
  EXPECT_EQ(DumpJson(value), "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace talvex
