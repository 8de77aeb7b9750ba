// The fields of each record the server stores, as field tables (base/field_table.h): the
// storages build their column lists, row readers and upserts from them, and the request readers
// take their keys from them. The first field of each table is the record's key beside its owner.
#pragma once

#include <tuple>

#include "backend/storage.h"
#include "base/field_table.h"
#include "records/history_fields.h"

namespace talvex::backend {

using fields::Field;

inline constexpr std::tuple kUserFields{
    Field{{"id", ""}, &UserRecord::id},
    Field{{"email", ""}, &UserRecord::email},
    Field{{"name", ""}, &UserRecord::name},
    Field{{"password_hash", ""}, &UserRecord::password_hash},
    Field{{"confirmed", ""}, &UserRecord::confirmed},
};

inline constexpr auto kTranscriptionFields =
    records::history::RowFields(records::history::kServerRowId, &SyncedTranscription::client_id);

inline constexpr auto kDailyStatFields = records::history::DailyTotalFields<SyncedDailyStat>();

}  // namespace talvex::backend
