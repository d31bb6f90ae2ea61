/*
 * Implements the sending side of the transfer, plus the bookkeeping both sides share. startUpload
 * checks the name and the file, records the transfer and hashes the file on the worker pool;
 * onUploadHashed then starts sending. Progress advances only as the relay reports bytes written,
 * through per-transfer marks in m_writeMarks. Parked uploads resume when the relay's queue falls
 * below kParkBytes. Failure, cancellation and a relay connection change all clear per-upload state
 * through dropUploadState, which also raises the cancelled flag that a hashing worker checks.
 */
#include "FileTransfer/NRFileTransfer.h"

#include "FileTransfer/NRFileChunkHeader.h"
#include "FileTransfer/NRFileTransferPrivate.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRSha256.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Norvik::Agent {

using Norvik::Core::NRLogCategory;
using Norvik::Core::NRLogLevel;
using Norvik::Network::NRWebSocket;

namespace {

// Bytes read per step while hashing. One buffer of this size is held for the whole hash.
constexpr qint64 kHashBufferSize = 1024 * 1024;

} // namespace

NRFileTransfer::NRFileTransfer(NRWebSocket *relay, QObject *parent)
    : QObject(parent)
    , m_relay(relay)
{
    // Two workers: one may hash a large file while the other keeps reading
    // chunks for uploads already under way.
    m_workers.setMaxThreadCount(2);
    // Idle worker threads end after five seconds.
    m_workers.setExpiryTimeout(5000);
    setDownloadDir(defaultDownloadDir());
    // Bytes are added to the running total m_relayBytesWritten, and write marks are compared
    // against that total, not against single writes.
    if (m_relay) {
        connect(m_relay, &NRWebSocket::bytesWritten, this, [this](qint64 bytes) {
            m_relayBytesWritten += bytes;
            onRelayBytesWritten();
        });
        // Both a new connection and a lost one fail every active upload.
        connect(m_relay, &NRWebSocket::connected, this, &NRFileTransfer::onRelayConnectionChanged);
        connect(m_relay, &NRWebSocket::disconnected, this, &NRFileTransfer::onRelayConnectionChanged);
    }
}

NRFileTransfer::~NRFileTransfer()
{
    // Set first so that a hashing worker sees the flag and returns instead of posting back to an
    // object being destroyed.
    for (const auto &upload : std::as_const(m_uploads))
        upload->cancelled = true;
    // clear drops queued tasks that never started. waitForDone then blocks until running tasks
    // finish, because they capture this.
    m_workers.clear();
    m_workers.waitForDone();
    // An incomplete download is of no use to anyone: its temporary file goes.
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        NRFileTransferDownload &d = **it;
        if (d.fd >= 0) {
            ::close(d.fd);
            d.fd = -1;
        }
        // Only downloads still in m_downloads are reached here. Completed ones were dropped
        // earlier with their file kept.
        d.store.removeTemp(d.tempName);
    }
}

QString NRFileTransfer::defaultDownloadDir()
{
    return QStringLiteral("%1/Norvik/downloads").arg(QDir::homePath());
}

bool NRFileTransfer::isSafeFileName(const QString &name)
{
    // For example, "../x", "~root" and also "a..b" are refused by this first check alone.
    if (name.isEmpty() || name.contains(QLatin1String("..")) || name.contains(QLatin1Char('~')))
        return false;
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    // Refuses a drive-letter form such as "C:x".
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    // One plain path component of at most 255 bytes, no control characters.
    return NRSafeFileStore::isSafeName(name);
}

std::optional<NRFileTransfer::TransferRecord> NRFileTransfer::transferInfo(const QString &transferId) const
{
    const auto it = m_transfers.constFind(transferId);
    if (it == m_transfers.constEnd())
        return std::nullopt;
    return *it;
}

QString NRFileTransfer::startUpload(const QString &localPath, const QString &remoteName, quint32 resumeChunk)
{
    if (!isSafeFileName(remoteName)) {
        NR_LOG_ERROR(QStringLiteral("Invalid remote filename"), {QStringLiteral("filename"), remoteName});
        return {};
    }
    const QFileInfo info(localPath);
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        NR_LOG_ERROR(QStringLiteral("Upload file not found or not readable"), {QStringLiteral("path"), localPath});
        return {};
    }
    // The file is opened and then checked with fstat on the same descriptor, so the regular-file
    // test and the size describe what will actually be read.
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        NR_LOG_ERROR(QStringLiteral("Failed to open file for upload"), {QStringLiteral("path"), localPath});
        return {};
    }
    auto upload = std::make_shared<NRFileTransferUpload>();
    upload->fd = fd;
    // The size comes from the descriptor, not from QFileInfo.
    const qint64 size = st.st_size;
    if (size > kMaxFileSize) {
        NR_LOG_ERROR(QStringLiteral("File exceeds maximum transfer size"), {QStringLiteral("size"), size},
                     {QStringLiteral("maxSize"), kMaxFileSize});
        return {};
    }
    if (size == 0) {
        NR_LOG_ERROR(QStringLiteral("Cannot transfer empty file"), {QStringLiteral("path"), localPath});
        return {};
    }

    TransferRecord record;
    record.transferId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.filename = remoteName;
    record.localPath = localPath;
    record.direction = Direction::Upload;
    record.state = State::Active;
    record.totalBytes = size;
    // Ceiling division: 65537 bytes give (65537 + 65535) / 65536 = 2 chunks.
    record.totalChunks = qint32((size + kChunkSize - 1) / kChunkSize);
    record.nextChunk = qint32(resumeChunk);
    // A resumed upload counts the skipped chunks as already sent. For example, resumeChunk 3
    // starts progress at 196608 bytes.
    record.bytesTransferred = qint64(resumeChunk) * kChunkSize;
    const QString id = record.transferId;
    m_transfers.insert(id, record);
    m_uploads.insert(id, upload);

    // The digest covers the whole file and is worked out away from the GUI
    // thread; the first chunk goes once it is known.
    m_workers.start([this, id, upload, size] {
        Norvik::Network::NRSha256 hash;
        QByteArray buffer(kHashBufferSize, Qt::Uninitialized);
        qint64 offset = 0;
        QString failure;
        while (offset < size && failure.isEmpty()) {
            if (upload->cancelled)
                return;
            const qint64 want = std::min<qint64>(kHashBufferSize, size - offset);
            const qint64 got = nrReadAt(upload->fd, buffer.data(), want, offset);
            // A short read sets the failure text, which ends the loop after this step. No digest
            // is then produced.
            if (got != want)
                failure = nrFileChangedText();
            else
                hash.addData(QByteArrayView(buffer.constData(), got));
            offset += got;
        }
        const QString hex = failure.isEmpty() ? QString::fromLatin1(hash.result().toHex()) : QString();
        // Queued to the thread this object lives in, so onUploadHashed runs there and not on the
        // worker. A cancelled upload never reaches this call.
        QMetaObject::invokeMethod(this, [this, id, hex, failure] { onUploadHashed(id, hex, failure); },
                                  Qt::QueuedConnection);
    });
    return id;
}

void NRFileTransfer::onUploadHashed(const QString &transferId, const QString &hex, const QString &failure)
{
    auto it = m_transfers.find(transferId);
    // A transfer that was cancelled or failed while it was hashing is left as it is.
    if (it == m_transfers.end() || it->state != State::Active)
        return;
    if (!failure.isEmpty()) {
        NR_LOG_ERROR(QStringLiteral("Failed to hash file"), {QStringLiteral("path"), it->localPath});
        failUpload(transferId, failure);
        return;
    }
    it->sha256Hex = hex;
    NR_LOG(NRLogCategory::FileTransfer, NRLogLevel::Info, QStringLiteral("Upload started"),
           {QStringLiteral("transferId"), transferId}, {QStringLiteral("filename"), it->filename},
           {QStringLiteral("size"), it->totalBytes}, {QStringLiteral("chunks"), it->totalChunks},
           {QStringLiteral("resumeFrom"), it->nextChunk});
    Q_EMIT uploadHashed(transferId, hex);
    sendNextChunk(transferId);
}

void NRFileTransfer::finishUploadSending(const QString &transferId)
{
    // Removing the upload entry lets updateUploadProgress treat the transfer as complete once its
    // remaining write marks have been passed.
    const auto upload = m_uploads.take(transferId);
    if (upload)
        upload->cancelled = true;
    m_parked.removeAll(transferId);
    updateUploadProgress(transferId);
}

void NRFileTransfer::updateUploadProgress(const QString &transferId)
{
    auto it = m_transfers.find(transferId);
    if (it == m_transfers.end() || it->direction != Direction::Upload || it->state != State::Active)
        return;
    bool moved = false;
    auto marks = m_writeMarks.find(transferId);
    if (marks != m_writeMarks.end()) {
        // Each mark pairs a cumulative relay byte count with the transfer's progress at that
        // point. For example, a mark (300000, 131072) moves progress to 131072 once the relay has
        // written 300000 bytes in total.
        while (!marks->isEmpty() && marks->head().first <= m_relayBytesWritten) {
            it->bytesTransferred = marks->dequeue().second;
            moved = true;
        }
    }
    const bool queueEmpty = marks == m_writeMarks.end() || marks->isEmpty();
    // Completion needs both conditions: no chunk left to send (the upload entry is gone) and every
    // sent chunk already written by the socket.
    const bool complete = queueEmpty && !m_uploads.contains(transferId);
    if (complete) {
        m_writeMarks.remove(transferId);
        it->state = State::Completed;
        // Set to the total so the final progress signal reports the full size.
        it->bytesTransferred = it->totalBytes;
    }
    if (!moved && !complete)
        return;
    // Copied before emitting, because a slot may change m_transfers and invalidate the iterator.
    const TransferRecord record = *it;
    Q_EMIT progress(transferId, record.filename, record.bytesTransferred, record.totalBytes);
    if (complete) {
        NR_LOG(NRLogCategory::FileTransfer, NRLogLevel::Info, QStringLiteral("Upload completed"),
               {QStringLiteral("transferId"), transferId}, {QStringLiteral("filename"), record.filename});
        Q_EMIT transferCompleted(transferId, record.localPath);
    }
}

void NRFileTransfer::onRelayBytesWritten()
{
    // The keys and the parked list are copied because updateUploadProgress and sendNextChunk
    // remove entries from the originals.
    const QList<QString> withMarks = m_writeMarks.keys();
    for (const QString &id : withMarks)
        updateUploadProgress(id);
    const QList<QString> parked = m_parked;
    for (const QString &id : parked) {
        // Stops resuming parked uploads as soon as the relay again holds kParkBytes (1 MiB) or
        // more, or when there is no relay.
        if (!m_relay || m_relay->pendingWriteBytes() >= kParkBytes)
            break;
        sendNextChunk(id);
    }
}

void NRFileTransfer::failUpload(const QString &transferId, const QString &error)
{
    // The record stays in m_transfers with its error, so transferInfo can still report the
    // failure.
    TransferRecord &record = m_transfers[transferId];
    record.state = State::Failed;
    record.error = error;
    dropUploadState(transferId);
    Q_EMIT transferFailed(transferId, error);
}

void NRFileTransfer::dropUploadState(const QString &transferId)
{
    // Setting cancelled also stops a worker that is still hashing this upload.
    if (const auto upload = m_uploads.take(transferId))
        upload->cancelled = true;
    m_writeMarks.remove(transferId);
    m_parked.removeAll(transferId);
}

void NRFileTransfer::onRelayConnectionChanged()
{
    // Ids are gathered first, then their state is dropped and signals are emitted outside the loop
    // over m_transfers. Downloads are not touched here.
    QList<QString> cut;
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (it->direction == Direction::Upload && it->state == State::Active) {
            it->state = State::Failed;
            it->error = nrConnectionEndedText();
            cut.append(it.key());
        }
    }
    for (const QString &id : cut) {
        dropUploadState(id);
        NR_LOG_WARN(QStringLiteral("Upload cut by the relay connection"), {QStringLiteral("transferId"), id});
        Q_EMIT transferFailed(id, m_transfers.value(id).error);
    }
}

bool NRFileTransfer::cancelTransfer(const QString &transferId)
{
    auto it = m_transfers.find(transferId);
    if (it == m_transfers.end())
        return false;
    // Any known id is marked Cancelled. Both cleanups run because each is a no-op for the other
    // direction, since its take finds nothing.
    it->state = State::Cancelled;
    dropUploadState(transferId);
    dropDownloadState(transferId, true);
    NR_LOG(NRLogCategory::FileTransfer, NRLogLevel::Info, QStringLiteral("Transfer cancelled"),
           {QStringLiteral("transferId"), transferId});
    Q_EMIT transferCancelled(transferId);
    return true;
}

void NRFileTransfer::cancelActiveDownloads()
{
    // Collected first because cancelTransfer emits signals whose slots may change m_transfers.
    QList<QString> ids;
    for (auto it = m_transfers.cbegin(); it != m_transfers.cend(); ++it) {
        if (it->direction == Direction::Download && it->state == State::Active)
            ids.append(it.key());
    }
    for (const QString &id : ids)
        cancelTransfer(id);
}

} // namespace Norvik::Agent
