#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QFile;

namespace Norvik::Core {

Q_NAMESPACE

enum class NRLogLevel : int {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Fatal = 5,
};
Q_ENUM_NS(NRLogLevel)

enum class NRLogCategory : int {
    General = 0,
    Connection = 1,
    FileTransfer = 2,
};
Q_ENUM_NS(NRLogCategory)

// Process-wide structured log: one compact JSON object per line, to standard
// output and to a size-rotated file.
class NRLogger : public QObject
{
    Q_OBJECT

public:
    static NRLogger *instance();

    void log(NRLogCategory category, NRLogLevel level, const QString &message,
             const QJsonObject &context = {}, const char *sourceFile = nullptr, int line = 0);

    void trace(const QString &message, const QJsonObject &context = {}, const char *file = nullptr, int line = 0);
    void debug(const QString &message, const QJsonObject &context = {}, const char *file = nullptr, int line = 0);
    void info(const QString &message, const QJsonObject &context = {}, const char *file = nullptr, int line = 0);
    void warn(const QString &message, const QJsonObject &context = {}, const char *file = nullptr, int line = 0);
    void error(const QString &message, const QJsonObject &context = {}, const char *file = nullptr, int line = 0);
    void fatal(const QString &message, const QJsonObject &context = {}, const char *file = nullptr, int line = 0);

    void setMinLevel(NRLogLevel level);
    NRLogLevel minLevel() const;
    void setCategoryEnabled(NRLogCategory category, bool on);

    bool setLogFile(const QString &path);
    int pruneRotatedLogs(int days);

    // Maps a "log.level" text to a threshold: TRACE, DEBUG, WARN and ERROR in
    // any case; everything else is INFO.
    static NRLogLevel levelFromText(const QString &text);
    static QString levelName(NRLogLevel level);
    // "dir/NRConfig.cpp", 98 -> "NRConfig.cpp:98"; both path separators count.
    static QString sourceField(const char *path, int line);

    static constexpr qint64 kMaxFileSize = 10 * 1024 * 1024;
    static constexpr int kRotatedCopies = 5;
    static constexpr int kLockWaitMs = 2000;

    ~NRLogger() override;

    // False when a record of this category and level would be dropped.
    bool isEnabled(NRLogCategory category, NRLogLevel level) const;

private:
    NRLogger();
    void rotateLocked();
    bool openLocked(const QString &path);

    QMutex m_mutex;
    std::atomic<int> m_minLevel{static_cast<int>(NRLogLevel::Info)};
    std::atomic<bool> m_categoryOn[3] = {true, true, true};
    std::unique_ptr<QFile> m_file;
    QString m_path;
    QString m_stalledPath;
    qint64 m_fileSize = 0;
};

} // namespace Norvik::Core

// Logging macros: the context is given as the pairs of a JSON object and is only
// built when the record passes the threshold, e.g.
//   NR_LOG_INFO("Relay connected", {"url", url}, {"attempt", n});
#define NR_LOG(category, level, msg, ...)                                                          \
    do {                                                                                           \
        auto *nrLogger_ = ::Norvik::Core::NRLogger::instance();                                    \
        if (nrLogger_->isEnabled((category), (level)))                                             \
            nrLogger_->log((category), (level), (msg), QJsonObject{__VA_ARGS__}, __FILE__, __LINE__); \
    } while (0)
#define NR_LOG_TRACE(msg, ...) NR_LOG(::Norvik::Core::NRLogCategory::General, ::Norvik::Core::NRLogLevel::Trace, msg, __VA_ARGS__)
#define NR_LOG_DEBUG(msg, ...) NR_LOG(::Norvik::Core::NRLogCategory::General, ::Norvik::Core::NRLogLevel::Debug, msg, __VA_ARGS__)
#define NR_LOG_INFO(msg, ...) NR_LOG(::Norvik::Core::NRLogCategory::General, ::Norvik::Core::NRLogLevel::Info, msg, __VA_ARGS__)
#define NR_LOG_WARN(msg, ...) NR_LOG(::Norvik::Core::NRLogCategory::General, ::Norvik::Core::NRLogLevel::Warn, msg, __VA_ARGS__)
#define NR_LOG_ERROR(msg, ...) NR_LOG(::Norvik::Core::NRLogCategory::General, ::Norvik::Core::NRLogLevel::Error, msg, __VA_ARGS__)
#define NR_LOG_FATAL(msg, ...) NR_LOG(::Norvik::Core::NRLogCategory::General, ::Norvik::Core::NRLogLevel::Fatal, msg, __VA_ARGS__)
