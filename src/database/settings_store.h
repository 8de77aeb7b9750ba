// The settings record in the settings table: one row per field, each rebuilt with its default
// when the row is missing or its text is unreadable.
//
// The caller holds AppState's db lock.
#pragma once

#include "base/result.h"
#include "database/api_key_cipher.h"
#include "database/database.h"
#include "settings/settings.h"

namespace talvex::database {

// Reads every settings row and builds the record. Fails only when the rows cannot be read.
Result<settings::Settings> LoadSettings(const Database& db, const ApiKeyCipher& cipher);

// Writes all nine rows, in record order, each with a new updated_at, in one transaction: a
// failure leaves every row as it was. The API key is protected before anything is written.
Result<void> StoreSettings(const Database& db, const settings::Settings& record,
                           const ApiKeyCipher& cipher);

}  // namespace talvex::database
