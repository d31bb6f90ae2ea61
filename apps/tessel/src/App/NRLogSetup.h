#pragma once

#include <QString>

namespace Norvik::Tessel {

// Chooses the log threshold from "log.level" and opens "tessel.log" in the
// application-data folder's "logs"; runs after the application's identity is
// set (the folder depends on it) and before the first record.
void setupLogging();
// AppDataLocation + "/logs/tessel.log".
QString logFilePath();

} // namespace Norvik::Tessel
