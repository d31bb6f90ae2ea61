#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Norvik::Network {
class NRWebSocket;
}

namespace Norvik::Agent {

struct NRFileTransferDownload;
struct NRFileTransferUpload;

// Moves whole files between the two ends of a session as chunk frames of
// type 32 on the session's relay socket. One class serves both ends: the
// console sends with it, the receiving PC takes files in with it. Uploads are
// paced by the relay's write buffer (at most about 1 MiB queued) and count a
// chunk only once the socket has written it. Files are hashed and read on a
// worker thread; downloads stream into an exclusive temporary file in a folder
// of this account and are moved beside, never over, an existing file.
//
// With a session key, chunks travel sealed with the frame header as
// associated data, and the receiving PC's FILE_RESULT travels as a sealed
// type-32 frame too (its plain text starts with "{", a chunk with a zero
// byte); plain type-32 frames are then refused.
class NRFileTransfer : public QObject
{
    Q_OBJECT

public:
    enum class Direction : quint8 { Upload = 0, Download = 1 };
    enum class State : quint8 { Active = 1, Completed = 3, Failed = 4, Cancelled = 5 };

    struct TransferRecord
    {
        QString transferId;
        QString filename;
        QString localPath;
        Direction direction = Direction::Upload;
        State state = State::Active;
        qint64 totalBytes = 0;
        qint64 bytesTransferred = 0;
        qint32 totalChunks = 0;
        qint32 nextChunk = 0;
        QString sha256Hex;
        QString error;
    };

    static constexpr qint32 kChunkSize = 65536;
    static constexpr qint64 kMaxFileSize = 2147483648LL; // 2 GiB
    static constexpr qint64 kParkBytes = 1048576; // 1 MiB queued in the relay
    static constexpr int kMaxActiveDownloads = 64;
    static constexpr int kDefaultIdleTimeoutMs = 60000;
    static constexpr int kMaxNameBytes = 255;
    static constexpr qint64 kReadBlockSize = 16 * kChunkSize;
    // Chunks the pump sends in one event-loop pass while the window has room:
    // one, so a large upload never holds the GUI thread for long.
    static constexpr int kChunksPerPass = 1;
    // An incoming file goes to the disk in steps of this size as it arrives.
    static constexpr qint64 kWritebackBytes = 8 * 1048576;

    explicit NRFileTransfer(Norvik::Network::NRWebSocket *relay, QObject *parent = nullptr);
    ~NRFileTransfer() override;

    QString startUpload(const QString &localPath, const QString &remoteName, quint32 resumeChunk = 0);
    bool cancelTransfer(const QString &transferId);
    void cancelActiveDownloads();
    std::optional<TransferRecord> transferInfo(const QString &transferId) const;

    bool handleIncomingFrame(const QByteArray &message);
    void setDownloadDir(const QString &folder);
    QString downloadDir() const { return m_downloadDir; }
    void setPermissionCheck(std::function<bool()> check) { m_permission = std::move(check); }
    // Which names this end takes at all (the console takes only files it asked
    // for); empty: every name. Asked at each file's chunk 0.
    void setIncomingNameFilter(std::function<bool(const QString &)> filter) { m_nameFilter = std::move(filter); }
    // The session key (32 bytes) or empty; read for every frame.
    void setSessionKey(const QByteArray &key) { m_sessionKey = key; }
    QByteArray sessionKey() const { return m_sessionKey; }
    // Test seam and setting: how long a download may wait for its next chunk.
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }

    // A FILE_RESULT as a sealed type-32 frame under the session key; empty without a key.
    QByteArray sealedResultFrame(const QString &text);

    static QString fileResultMessage(const QString &name, const QString &digest, bool ok, const QString &reason);
    static bool isSafeFileName(const QString &name);
    // "%1/Norvik/downloads" under the home folder.
    static QString defaultDownloadDir();

    std::optional<QString> prepareDownload(const QString &name, qint64 totalSize, const QString &expectedDigest);

Q_SIGNALS:
    void progress(const QString &transferId, const QString &filename, qint64 bytesTransferred, qint64 totalBytes);
    void transferCompleted(const QString &transferId, const QString &localPath);
    void transferFailed(const QString &transferId, const QString &error);
    void transferCancelled(const QString &transferId);
    void incomingFinished(const QString &filename, const QString &sha256Hex, bool ok, const QString &reason);
    // An upload's digest is known and its first chunk is about to go out.
    void uploadHashed(const QString &transferId, const QString &sha256Hex);
    // A sealed FILE_RESULT arrived (keyed sessions); the text as sent.
    void sealedTextReceived(const QString &text);

private:
    // Upload side.
    void sendNextChunk(const QString &transferId);
    void finishUploadSending(const QString &transferId);
    void updateUploadProgress(const QString &transferId);
    void onRelayBytesWritten();
    void onRelayConnectionChanged();
    void onUploadHashed(const QString &transferId, const QString &hex, const QString &failure);
    void onBlockRead(const QString &transferId, qint64 offset, const QByteArray &bytes, bool complete);
    void readBlock(const QString &transferId, qint64 offset);
    void schedulePump(const QString &transferId);
    bool sendOneChunk(const QString &transferId);
    bool sendChunk(const QString &transferId, QByteArrayView bytes, qint64 endPosition);
    void failUpload(const QString &transferId, const QString &error);
    void dropUploadState(const QString &transferId);

    // Download side.
    bool takeChunk(const QByteArray &payload);
    void failDownload(const QString &transferId, const QString &error, const QString &reason);
    void finishDownload(const QString &transferId);
    void dropDownloadState(const QString &transferId, bool removeTemp);
    void onDownloadIdle(const QString &transferId);
    QString activeDownloadFor(const QString &name) const;
    int activeDownloadCount() const;
    std::optional<QByteArray> openPayload(const QByteArray &message, bool &wasText);
    void warnOnce(bool &flag, const QString &message, const QJsonObject &context);

    Norvik::Network::NRWebSocket *m_relay = nullptr;
    std::atomic<quint32> m_sequence{0};
    QString m_downloadDir;
    std::function<bool()> m_permission;
    std::function<bool(const QString &)> m_nameFilter;
    QByteArray m_sessionKey;
    int m_idleTimeoutMs = kDefaultIdleTimeoutMs;
    QHash<QString, TransferRecord> m_transfers;
    QHash<QString, std::shared_ptr<NRFileTransferUpload>> m_uploads;
    QHash<QString, std::shared_ptr<NRFileTransferDownload>> m_downloads;
    QHash<QString, QQueue<QPair<qint64, qint64>>> m_writeMarks;
    QList<QString> m_parked;
    qint64 m_relayBytesWritten = 0;
    bool m_warnedPlain = false;
    bool m_warnedUnopened = false;
    bool m_warnedUnasked = false;
    QThreadPool m_workers;
};

} // namespace Norvik::Agent
