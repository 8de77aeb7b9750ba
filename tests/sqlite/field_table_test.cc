/*
 * Checks the field tables: tuples whose entries tie a column name and a JSON name to a member of a
 * record, so that JSON, SQL text and row reading all follow from one list. Table order runs
 * through everything, from the column list and the JSON output to the keys read and the statement
 * columns taken. The Sample table serves most tests, while the Other table overlaps it in two
 * columns to try selecting and copying by name. The last test reads rows from an SQLite database
 * in memory.
 */
#include "base/field_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sqlite/sqlite.h"

namespace talvex::fields {
namespace {

// Has one member of each kind the tests need: a number, a text, a text that may be absent and a
// flag.
struct Sample {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> note;
  bool done = false;
};

// The position of an entry matters, as it decides which statement column ReadRow takes for it.
// Except for `name`, the two spellings differ, so using the wrong one shows up. The table is
// constexpr because Select takes it as a template argument.
inline constexpr std::tuple kSampleFields{
    Field{{"id", "sampleId"}, &Sample::id},
    Field{{"name", "name"}, &Sample::name},
    Field{{"note_text", "noteText"}, &Sample::note},
    Field{{"done", "isDone"}, &Sample::done},
};

TEST(FieldTable, ListsColumnsInTableOrder) {
  EXPECT_EQ(ColumnList(kSampleFields), "id, name, note_text, done");
  // The last argument, false, leaves out the first field, which is why the id is missing from the
  // result.
  EXPECT_EQ(Join(
                kSampleFields, " OR ", [](const auto& f) { return std::string(f.camel()); }, false),
            "name OR noteText OR isDone");
  EXPECT_EQ(Count(kSampleFields), 4u);
}

TEST(FieldTable, WritesJsonInEitherSpelling) {
  // The absent note has to be written as null; its key is not dropped.
  const Sample sample{7, "seven", std::nullopt, true};
  EXPECT_EQ(DumpJson(ToJson(sample, kSampleFields, Keys::kColumn)),
            R"({"id":7,"name":"seven","note_text":null,"done":true})");
  EXPECT_EQ(DumpJson(ToJson(Sample{1, "a", "b", false}, kSampleFields, Keys::kCamel)),
            R"({"sampleId":1,"name":"a","noteText":"b","isDone":false})");
  Json last = Json::object();
  // AddJson adds to an object that already exists. With `first_last` the first field is written
  // after the others, so `sampleId` moves to the end.
  AddJson(last, sample, kSampleFields, Keys::kCamel, /*first_last=*/true);
  EXPECT_EQ(DumpJson(last), R"({"name":"seven","noteText":null,"isDone":true,"sampleId":7})");
}

// Reads members from a JSON object by key, recording the keys it was asked for.
struct JsonObjectReader {
  // Both members are borrowed: the object and the list of keys must outlive the reader.
  const Json& object;
  std::vector<std::string>* asked;

  template <typename Value>
  Result<void> Read(const char* key, Value& out) const {
    // Noted before the lookup, so a key that turns out to be missing is in the list as well.
    asked->emplace_back(key);
    auto it = object.find(key);
    if (it == object.end()) return Fail("missing {}", key);
    // Only the optional member has `has_value`. For it the contained type is read from the JSON
    // and then assigned, which fills the optional.
    if constexpr (requires { out.has_value(); }) {
      out = it->template get<typename Value::value_type>();
    } else {
      out = it->template get<Value>();
    }
    return Ok();
  }
};

TEST(FieldTable, ReadsJsonByEitherSpellingAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    Keys keys;
    Json object;
    // The keys expected to be asked for, in order. In the last case `name` is missing, so `isDone`
    // is never asked for although the object has it.
    std::vector<std::string> asked;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"camelCase keys",
       Keys::kCamel,
       {{"sampleId", 4}, {"name", "n"}, {"noteText", "t"}, {"isDone", true}},
       {"sampleId", "name", "noteText", "isDone"},
       ""},
      {"column keys",
       Keys::kColumn,
       {{"id", 4}, {"name", "n"}, {"note_text", "t"}, {"done", true}},
       {"id", "name", "note_text", "done"},
       ""},
      {"a missing key ends the read",
       Keys::kCamel,
       {{"sampleId", 4}, {"isDone", true}},
       {"sampleId", "name"},
       "missing name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // The temporary reader lives until the end of this statement, long enough for the read.
    auto read = ReadJson<Sample>(JsonObjectReader{c.object, &asked}, kSampleFields, c.keys);
    EXPECT_EQ(asked, c.asked);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(read->id, 4);
      EXPECT_EQ(read->name, "n");
      EXPECT_EQ(read->note, "t");
      EXPECT_TRUE(read->done);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

TEST(FieldTable, VisitsOneFieldByIndex) {
  Sample sample;
  // The index is a runtime value, so the callback is compiled for each field type in the table.
  // Without the `if constexpr` the assignment of a text would not compile for the number.
  EXPECT_TRUE(Visit(kSampleFields, 1, [&](const auto& field) {
    if constexpr (std::is_same_v<typename std::decay_t<decltype(field)>::ValueType, std::string>) {
      sample.*field.member = "visited";
    }
  }));
  EXPECT_EQ(sample.name, "visited");
  // The count is one past the last index. Visit has to answer false and leave the callback alone.
  EXPECT_FALSE(
      Visit(kSampleFields, Count(kSampleFields), [](const auto&) { FAIL() << "no such field"; }));
}

// A record with some of Sample's columns, in another order, and one of its own.
struct Other {
  std::string name;
  std::int64_t id = 0;
  // The default shows whether a copy from a record without this column leaves the member
  // untouched.
  std::string extra = "kept";
};

inline constexpr std::tuple kOtherFields{
    Field{{"name", "name"}, &Other::name},
    Field{{"id", "id"}, &Other::id},
    Field{{"extra", "extra"}, &Other::extra},
};

TEST(FieldTable, SelectsAndCopiesFieldsByColumn) {
  EXPECT_TRUE(HasColumn(kSampleFields, "note_text"));
  EXPECT_FALSE(HasColumn(kSampleFields, "note"));
  // Keeps the fields of Sample whose column the other table also has. The result follows Sample's
  // order, id before name, although the other table lists name first.
  constexpr auto kShared = Select<kSampleFields>(
      [](std::string_view column) { return HasColumn(kOtherFields, column); });
  EXPECT_EQ(ColumnList(kShared), "id, name");
  // A selection that matches nothing is still a valid table, with no fields.
  constexpr auto kNone = Select<kSampleFields>([](std::string_view) { return false; });
  EXPECT_EQ(Count(kNone), 0u);

  const Sample sample{7, "seven", "n", true};
  EXPECT_EQ(Values(sample, kShared), std::make_tuple(std::int64_t{7}, std::string("seven")));
  Other other;
  // Fields are matched by column name, not by position. `note_text` and `done` have nowhere to go
  // and are passed over.
  CopyByColumn(other, kOtherFields, sample, kSampleFields);
  EXPECT_EQ(other.id, 7);
  EXPECT_EQ(other.name, "seven");
  EXPECT_EQ(other.extra, "kept");
}

// Statement texts built at compile time: columns in table order, parameters numbered on past one
// digit.
TEST(FieldTable, BuildsTextsAtCompileTime) {
  // Being constexpr, the text has to be built by the compiler; a step that could not run then
  // would be a compile error here.
  static constexpr auto kInsert = BuildText([](TextSink& out) {
    out.Append("INSERT INTO samples (");
    AppendColumns(out, kSampleFields);
    out.Append(") VALUES (");
    // The arguments are the first number and how many to write: 1 and 4 give ?1 to ?4, one for
    // each column above.
    AppendParameters(out, 1, Count(kSampleFields));
    out.Append(")");
  });
  EXPECT_EQ(kInsert.view(),
            "INSERT INTO samples (id, name, note_text, done) VALUES (?1, ?2, ?3, ?4)");
  static constexpr auto kParameters = BuildText([](TextSink& out) { AppendParameters(out, 9, 3); });
  EXPECT_EQ(kParameters.view(), "?9, ?10, ?11");
  // A count of zero writes nothing at all, not even a separator.
  static constexpr auto kEmpty = BuildText([](TextSink& out) { AppendParameters(out, 1, 0); });
  EXPECT_EQ(kEmpty.view(), "");
}

// Rows are read column by column in table order; the first column that does not fit is the
// failure, with the engine's text.
TEST(FieldTable, ReadsARowThroughAnEngine) {
  auto db = sqlite::Connection::Open(":memory:");
  ASSERT_TRUE(db) << db.error().message;
  struct Case {
    const char* select;
    // The statement column where the record starts. With 1, the leading 'skipped' is passed over
    // and the id is read from the second column.
    int first;
    // Left empty for a row that must fail, in which case `error` holds the expected text.
    std::optional<Sample> expected;
    std::string error;
  };
  // Column indexes in the errors count from 0, so index 1 is `name`. In the last case `note_text`
  // has the wrong type too, but reading stops at `name` and reports that one alone.
  const Case cases[] = {
      {"SELECT 3, 'three', NULL, 1", 0, Sample{3, "three", std::nullopt, true}, ""},
      {"SELECT 'skipped', 4, 'four', 'n', 0", 1, Sample{4, "four", "n", false}, ""},
      {"SELECT 3, NULL, 'n', 1", 0, std::nullopt,
       "SQLite error: Invalid column type Null at index: 1, name: NULL"},
      {"SELECT 3, 4 AS name, 5 AS note_text, 1", 0, std::nullopt,
       "SQLite error: Invalid column type Integer at index: 1, name: name"},
  };
  for (const auto& c : cases) {
    auto statement = sqlite::Statement::Prepare(*db, c.select);
    ASSERT_TRUE(statement) << statement.error().message;
    ASSERT_TRUE(statement->Bind());
    // Step has to answer true, meaning that a row is there, before ReadRow can take columns from
    // the statement.
    ASSERT_TRUE(statement->Step().value_or(false));
    auto row = ReadRow<Sample>(*statement, kSampleFields, c.first);
    if (!c.expected) {
      ASSERT_FALSE(row) << c.select;
      EXPECT_EQ(row.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(row) << c.select << ": " << row.error().message;
    EXPECT_EQ(row->id, c.expected->id);
    EXPECT_EQ(row->name, c.expected->name);
    EXPECT_EQ(row->note, c.expected->note);
    EXPECT_EQ(row->done, c.expected->done);
  }
}

}  // namespace
}  // namespace talvex::fields
