#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The launcher's own plain-text log: one time-stamped line per event.
inline constexpr const char *kDefaultLogPath = "/var/log/norvik-tessel/launcher.log";
// A write that finds the log above this size first moves it to "<log>.1".
inline constexpr std::size_t kLogRotateBytes = 1048576;

// Process-wide: where writeLauncherLog appends.
void setLauncherLogPath(const std::string &path);
const std::string &launcherLogPath();

// "YYYY-MM-DDThh:mm:ss.mmmZ <message>\n" for a UTC wall-clock time.
std::string formatLogLine(const timespec &utc, const std::string &message);

// Appends one whole line with a single write(), rotating first when the file
// is above kLogRotateBytes. A log that cannot be opened loses the line.
void appendLogLine(const std::string &path, const std::string &line);

std::string formatMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
void writeLauncherLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
