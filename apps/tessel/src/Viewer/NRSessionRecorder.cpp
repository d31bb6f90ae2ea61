/*
 * Writes a session's pictures to a file in the documents folder. The file starts with a head
 * holding the magic bytes, the version and a JSON header, then for each frame the milliseconds
 * since start, its length and its bytes, all integers little-endian. startRecording picks a free
 * file name from the device name and a time stamp, writes the head and starts the clock.
 * recordFrame appends frames while recording, and stopRecording flushes and closes the file; it
 * also runs on destruction.
 */
#include "Viewer/NRSessionRecorder.h"

#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtEndian>

namespace Norvik::Hub {

namespace {

const QString kDefaultName = QStringLiteral("session");
const QString kSuffix = QStringLiteral(".nrrec");

// The contents of a JSON string holding the text (without the quotes).
QByteArray jsonStringContents(const QString &text)
{
    // Serializing a one-element array escapes the text the JSON way: for ab it yields ["ab"], six
    // bytes, and mid(2, 2) keeps ab.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(2, array.size() - 4); // ["...."]
}

void appendLe32(QByteArray &out, qint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

NRSessionRecorder::NRSessionRecorder(QObject *parent)
    : QObject(parent)
{
}

NRSessionRecorder::~NRSessionRecorder()
{
    stopRecording();
}

QString NRSessionRecorder::recordingsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Norvik/Recordings");
}

QString NRSessionRecorder::fileNamePart(const QString &deviceName, int maxBytes)
{
    QString name;
    name.reserve(deviceName.size());
    for (const QChar c : deviceName) {
        const char16_t u = c.unicode();
        // Path separators, control characters and DEL become underscores, so the name stays one
        // path component.
        const bool unsafe = u == u'/' || u == u'\\' || u == 0 || u < 0x20 || u == 0x7f;
        name.append(unsafe ? QChar(u'_') : c);
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = kDefaultName;
    // Cut whole characters (a surrogate pair stays together) until it fits.
    while (name.toUtf8().size() > maxBytes) {
        int cut = 1;
        if (name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() && name.at(name.size() - 2).isHighSurrogate())
            cut = 2;
        name.chop(cut);
    }
    // Cutting can leave an empty or dot name again; the default is then cut to maxBytes
    // characters, with at least one.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = kDefaultName.left(qMax(1, maxBytes));
    return name;
}

QByteArray NRSessionRecorder::headerJson(const QString &sessionId, const QString &deviceName) const
{
    const QString start = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // The start time is UTC in ISO form, while the file name's stamp uses local time.
    return QByteArray("{\"sessionId\":\"") + jsonStringContents(sessionId) + "\",\"deviceName\":\""
        + jsonStringContents(deviceName.isEmpty() ? kDefaultName : deviceName) + "\",\"startTime\":\""
        + jsonStringContents(start) + "\"}";
}

bool NRSessionRecorder::startRecording(const QString &sessionId, const QString &deviceName)
{
    if (m_recording)
        stopRecording();

    const QString dir = recordingsDir();
    QDir().mkpath(dir);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));

    // A quick restart within the same second finds the last file's name taken:
    // numbered names instead, never truncating a recording.
    QString error;
    // NewOnly never opens an existing file: attempt 1 has no number, and later ones add _2, _3 and
    // so on. Any failure other than a taken name ends the loop, and so does using up all attempts,
    // with m_file left empty.
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QString tail = QLatin1Char('_') + stamp
            + (attempt > 1 ? QStringLiteral("_%1").arg(attempt) : QString()) + kSuffix;
        // The tail's UTF-8 length comes off the budget, so that name plus tail fits
        // kMaxFileNameBytes.
        const QString name = fileNamePart(deviceName, kMaxFileNameBytes - int(tail.toUtf8().size()));
        m_filePath = dir + QLatin1Char('/') + name + tail;
        m_file = std::make_unique<QFile>(m_filePath);
        if (m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        error = m_file->errorString();
        const bool taken = m_file->exists();
        m_file.reset();
        if (!taken)
            break;
    }
    if (!m_file) {
        NR_LOG_WARN(QStringLiteral("Failed to open recording file"), {"path", m_filePath}, {"error", error});
        return false;
    }

    const QByteArray header = headerJson(sessionId, deviceName);
    QByteArray head("NRRC", 4);
    appendLe32(head, kVersion);
    appendLe32(head, qint32(header.size()));
    head.append(header);
    m_file->write(head);

    m_clock.start();
    m_frameCount = 0;
    m_recording = true;
    NR_LOG_INFO(QStringLiteral("Recording started"), {"path", m_filePath}, {"sessionId", sessionId});
    Q_EMIT recordingChanged();
    Q_EMIT filePathChanged();
    return true;
}

void NRSessionRecorder::recordFrame(const QByteArray &jpeg)
{
    if (!m_recording || !m_file || !m_file->isOpen() || jpeg.isEmpty())
        return;
    char head[12];
    // Each frame record has a 12-byte head: 8 bytes of elapsed ms, then 4 bytes of JPEG length.
    qToLittleEndian(qint64(m_clock.elapsed()), head);
    qToLittleEndian(qint32(jpeg.size()), head + 8);
    m_file->write(head, sizeof head);
    m_file->write(jpeg);
    ++m_frameCount;
    // Size and count notifications go out only every kSignalEvery frames, not on each frame.
    if (m_frameCount % kSignalEvery == 0) {
        Q_EMIT fileSizeChanged();
        Q_EMIT frameCountChanged();
    }
}

void NRSessionRecorder::stopRecording()
{
    if (!m_recording)
        return;
    m_recording = false;
    if (m_file && m_file->isOpen()) {
        // The file is flushed first, so the logged size includes buffered bytes.
        m_file->flush();
        const qint64 size = m_file->size();
        m_file->close();
        NR_LOG_INFO(QStringLiteral("Recording stopped"), {"path", m_filePath}, {"frames", m_frameCount},
                    {"sizeBytes", size});
    }
    // The path stays set after stopping, while fileSize reads 0 once the file is gone.
    m_file.reset();
    Q_EMIT recordingChanged();
}

qlonglong NRSessionRecorder::fileSize() const
{
    return m_file && m_file->isOpen() ? m_file->size() : 0;
}

} // namespace Norvik::Hub
