#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class QFile;

namespace Norvik::Hub {

// Writes a local recording of one outgoing session: the pictures the
// technician saw, as JPEG images with their times, in one ".nrrec" file under
// the user's documents folder. Little-endian: "NRRC", version 1, the JSON
// header's length and text, then records of (ms since start i64, length i32,
// JPEG bytes) to the end of the file. GUI thread only.
class NRSessionRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool recording READ isRecording NOTIFY recordingChanged)
    Q_PROPERTY(QString filePath READ filePath NOTIFY filePathChanged)
    Q_PROPERTY(qlonglong fileSize READ fileSize NOTIFY fileSizeChanged)
    Q_PROPERTY(int frameCount READ frameCount NOTIFY frameCountChanged)

public:
    static constexpr qint32 kVersion = 1;
    static constexpr int kSignalEvery = 30;
    static constexpr int kMaxFileNameBytes = 255;

    explicit NRSessionRecorder(QObject *parent = nullptr);
    ~NRSessionRecorder() override;

    Q_INVOKABLE bool startRecording(const QString &sessionId, const QString &deviceName = QString());
    Q_INVOKABLE void stopRecording();
    void recordFrame(const QByteArray &jpeg);

    static QString recordingsDir();
    // The device name as it may stand in a file name: path separators, NUL and
    // control characters become "_", an empty, "." or ".." name becomes
    // "session", and the name is cut (on a character boundary) to at most
    // maxBytes bytes of UTF-8.
    static QString fileNamePart(const QString &deviceName, int maxBytes);

    bool isRecording() const { return m_recording; }
    QString filePath() const { return m_filePath; }
    qlonglong fileSize() const;
    int frameCount() const { return m_frameCount; }

Q_SIGNALS:
    void recordingChanged();
    void filePathChanged();
    void fileSizeChanged();
    void frameCountChanged();

private:
    QByteArray headerJson(const QString &sessionId, const QString &deviceName) const;

    bool m_recording = false;
    QString m_filePath;
    std::unique_ptr<QFile> m_file;
    QElapsedTimer m_clock;
    int m_frameCount = 0;
};

} // namespace Norvik::Hub
