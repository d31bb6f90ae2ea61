#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace Norvik::Core {

namespace {

qint64 currentThreadId()
{
    thread_local const qint64 tid = static_cast<qint64>(::syscall(SYS_gettid));
    return tid;
}

// The record is serialised by hand: it is on every hot path, and building a
// QJsonObject for six fixed keys costs several times more than the write.
void appendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                const char esc[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xF]};
                out.append(esc, sizeof esc);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// "2025-03-01T08:15:42.317Z", UTC.
void appendTimestamp(QByteArray &out)
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts;
    ::gmtime_r(&now.tv_sec, &parts);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                                static_cast<int>(now.tv_nsec / 1000000));
    out.append(buf, n);
}

} // namespace

NRLogger *NRLogger::instance()
{
    static NRLogger logger;
    return &logger;
}

NRLogger::NRLogger() = default;

NRLogger::~NRLogger()
{
    QMutexLocker locker(&m_mutex);
    if (m_file) {
        m_file->flush();
        m_file->close();
    }
    std::fflush(stdout);
}

QString NRLogger::levelName(NRLogLevel level)
{
    switch (level) {
    case NRLogLevel::Trace: return QStringLiteral("TRACE");
    case NRLogLevel::Debug: return QStringLiteral("DEBUG");
    case NRLogLevel::Info: return QStringLiteral("INFO");
    case NRLogLevel::Warn: return QStringLiteral("WARN");
    case NRLogLevel::Error: return QStringLiteral("ERROR");
    case NRLogLevel::Fatal: return QStringLiteral("FATAL");
    }
    return QStringLiteral("UNKNOWN");
}

NRLogLevel NRLogger::levelFromText(const QString &text)
{
    const QString upper = text.toUpper();
    if (upper == QLatin1String("TRACE"))
        return NRLogLevel::Trace;
    if (upper == QLatin1String("DEBUG"))
        return NRLogLevel::Debug;
    if (upper == QLatin1String("WARN"))
        return NRLogLevel::Warn;
    if (upper == QLatin1String("ERROR"))
        return NRLogLevel::Error;
    return NRLogLevel::Info;
}

QString NRLogger::sourceField(const char *path, int line)
{
    if (!path)
        return {};
    const char *base = path;
    for (const char *p = path; *p; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    return QString::fromUtf8(base) + QLatin1Char(':') + QString::number(line);
}

bool NRLogger::isEnabled(NRLogCategory category, NRLogLevel level) const
{
    const int lvl = static_cast<int>(level);
    if (lvl < m_minLevel.load(std::memory_order_relaxed))
        return false;
    const int cat = static_cast<int>(category);
    if (lvl <= static_cast<int>(NRLogLevel::Info) && cat >= 0 && cat <= 2
        && !m_categoryOn[cat].load(std::memory_order_relaxed))
        return false;
    return true;
}

void NRLogger::log(NRLogCategory category, NRLogLevel level, const QString &message,
                   const QJsonObject &context, const char *sourceFile, int line)
{
    if (!isEnabled(category, level))
        return;

    // Keys in alphabetical order, as a JSON object serialiser would write them.
    QByteArray bytes;
    bytes.reserve(160 + message.size());
    bytes.append('{');
    if (!context.isEmpty()) {
        bytes.append("\"ctx\":");
        bytes.append(QJsonDocument(context).toJson(QJsonDocument::Compact));
        bytes.append(',');
    }
    bytes.append("\"level\":");
    appendJsonString(bytes, levelName(level));
    bytes.append(",\"msg\":");
    appendJsonString(bytes, message);
    if (sourceFile) {
        bytes.append(",\"src\":");
        appendJsonString(bytes, sourceField(sourceFile, line));
    }
    bytes.append(",\"tid\":");
    bytes.append(QByteArray::number(currentThreadId()));
    bytes.append(",\"ts\":\"");
    appendTimestamp(bytes);
    bytes.append("\"}\n");

    if (m_mutex.tryLock(kLockWaitMs)) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        if (m_file && m_file->isOpen()) {
            const qint64 written = m_file->write(bytes);
            m_file->flush();
            if (written > 0)
                m_fileSize += written;
            rotateLocked();
        }
        m_mutex.unlock();
        return;
    }

    // Someone holds the lock for too long (a stuck disk, a suspended thread):
    // keep the record, but somewhere that needs no lock. m_stalledPath is only
    // written under the lock; reading a stale copy here at worst drops a record.
    const QString stalled = m_stalledPath;
    if (stalled.isEmpty())
        return;
    QFile side(stalled);
    if (side.open(QIODevice::Append))
        side.write(bytes);
}

void NRLogger::trace(const QString &m, const QJsonObject &c, const char *f, int l) { log(NRLogCategory::General, NRLogLevel::Trace, m, c, f, l); }
void NRLogger::debug(const QString &m, const QJsonObject &c, const char *f, int l) { log(NRLogCategory::General, NRLogLevel::Debug, m, c, f, l); }
void NRLogger::info(const QString &m, const QJsonObject &c, const char *f, int l) { log(NRLogCategory::General, NRLogLevel::Info, m, c, f, l); }
void NRLogger::warn(const QString &m, const QJsonObject &c, const char *f, int l) { log(NRLogCategory::General, NRLogLevel::Warn, m, c, f, l); }
void NRLogger::error(const QString &m, const QJsonObject &c, const char *f, int l) { log(NRLogCategory::General, NRLogLevel::Error, m, c, f, l); }
void NRLogger::fatal(const QString &m, const QJsonObject &c, const char *f, int l) { log(NRLogCategory::General, NRLogLevel::Fatal, m, c, f, l); }

void NRLogger::setMinLevel(NRLogLevel level)
{
    m_minLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

NRLogLevel NRLogger::minLevel() const
{
    return static_cast<NRLogLevel>(m_minLevel.load(std::memory_order_relaxed));
}

void NRLogger::setCategoryEnabled(NRLogCategory category, bool on)
{
    const int cat = static_cast<int>(category);
    if (cat < 0 || cat > 2)
        return;
    m_categoryOn[cat].store(on, std::memory_order_relaxed);
}

bool NRLogger::openLocked(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::Append | QIODevice::Text))
        return false;
    m_file = std::move(file);
    m_fileSize = m_file->size();
    return true;
}

bool NRLogger::setLogFile(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::Append | QIODevice::Text))
        return false;
    if (m_file) {
        m_file->flush();
        m_file->close();
    }
    m_file = std::move(file);
    m_fileSize = m_file->size();
    m_path = path;
    m_stalledPath = path + QStringLiteral(".stalled");
    return true;
}

void NRLogger::rotateLocked()
{
    if (m_fileSize < kMaxFileSize)
        return;
    m_file->flush();
    m_file->close();
    m_file.reset();
    m_fileSize = 0;

    const auto copy = [this](int n) { return m_path + QLatin1Char('.') + QString::number(n); };
    QFile::remove(copy(kRotatedCopies));
    for (int n = kRotatedCopies - 1; n >= 1; --n) {
        if (QFile::exists(copy(n)))
            QFile::rename(copy(n), copy(n + 1));
    }
    QFile::rename(m_path, copy(1));

    // Without a fresh file the logger carries on with standard output only.
    openLocked(m_path);
}

int NRLogger::pruneRotatedLogs(int days)
{
    if (days < 1)
        return 0;
    QMutexLocker locker(&m_mutex);
    if (!m_file || m_path.isEmpty())
        return 0;
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-days);
    int removed = 0;
    for (int n = 1; n <= kRotatedCopies; ++n) {
        const QString copy = m_path + QLatin1Char('.') + QString::number(n);
        const QFileInfo info(copy);
        if (info.exists() && info.lastModified() < cutoff && QFile::remove(copy))
            ++removed;
    }
    return removed;
}

} // namespace Norvik::Core
