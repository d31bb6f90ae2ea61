#include "FileTransfer/NRFileTransfer.h"

#include "FileTransfer/NRFileChunkHeader.h"
#include "FileTransfer/NRFileTransferPrivate.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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

constexpr qint64 kHashBufferSize = 256 * 1024;

QString connectionEndedText()
{
    return QCoreApplication::translate("NRFileTransferUI", "The connection ended before the file was sent.");
}

QString fileChangedText()
{
    return QCoreApplication::translate("NRFileTransferUI", "The file changed while it was being sent.");
}

// Reads exactly `size` bytes at `offset`; fewer means the file shrank or failed.
qint64 readAt(int fd, char *buffer, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

} // namespace

NRFileTransfer::NRFileTransfer(NRWebSocket *relay, QObject *parent)
    : QObject(parent)
    , m_relay(relay)
{
    // Two workers: one may hash a large file while the other keeps reading
    // chunks for uploads already under way.
    m_workers.setMaxThreadCount(2);
    m_workers.setExpiryTimeout(5000);
    setDownloadDir(defaultDownloadDir());
    if (m_relay) {
        connect(m_relay, &NRWebSocket::bytesWritten, this, [this](qint64 bytes) {
            m_relayBytesWritten += bytes;
            onRelayBytesWritten();
        });
        connect(m_relay, &NRWebSocket::connected, this, &NRFileTransfer::onRelayConnectionChanged);
        connect(m_relay, &NRWebSocket::disconnected, this, &NRFileTransfer::onRelayConnectionChanged);
    }
}

NRFileTransfer::~NRFileTransfer()
{
    for (const auto &upload : std::as_const(m_uploads))
        upload->cancelled = true;
    m_workers.clear();
    m_workers.waitForDone();
    // An incomplete download is of no use to anyone: its temporary file goes.
    for (auto it = m_downloads.begin(); it != m_downloads.end(); ++it) {
        NRFileTransferDownload &d = **it;
        if (d.fd >= 0) {
            ::close(d.fd);
            d.fd = -1;
        }
        d.store.removeTemp(d.tempName);
    }
}

QString NRFileTransfer::defaultDownloadDir()
{
    return QStringLiteral("%1/Norvik/downloads").arg(QDir::homePath());
}

bool NRFileTransfer::isSafeFileName(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1String("..")) || name.contains(QLatin1Char('~')))
        return false;
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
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
    record.totalChunks = qint32((size + kChunkSize - 1) / kChunkSize);
    record.nextChunk = qint32(resumeChunk);
    record.bytesTransferred = qint64(resumeChunk) * kChunkSize;
    const QString id = record.transferId;
    m_transfers.insert(id, record);
    m_uploads.insert(id, upload);

    // The digest covers the whole file and is worked out away from the GUI
    // thread; the first chunk goes once it is known.
    m_workers.start([this, id, upload, size] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray buffer(kHashBufferSize, Qt::Uninitialized);
        qint64 offset = 0;
        QString failure;
        while (offset < size && failure.isEmpty()) {
            if (upload->cancelled)
                return;
            const qint64 want = std::min<qint64>(kHashBufferSize, size - offset);
            const qint64 got = readAt(upload->fd, buffer.data(), want, offset);
            if (got != want)
                failure = fileChangedText();
            else
                hash.addData(QByteArrayView(buffer.constData(), got));
            offset += got;
        }
        const QString hex = failure.isEmpty() ? QString::fromLatin1(hash.result().toHex()) : QString();
        QMetaObject::invokeMethod(this, [this, id, hex, failure] { onUploadHashed(id, hex, failure); },
                                  Qt::QueuedConnection);
    });
    return id;
}

void NRFileTransfer::onUploadHashed(const QString &transferId, const QString &hex, const QString &failure)
{
    auto it = m_transfers.find(transferId);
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

void NRFileTransfer::sendNextChunk(const QString &transferId)
{
    const auto it = m_transfers.constFind(transferId);
    if (it == m_transfers.constEnd() || it->state != State::Active || it->direction != Direction::Upload)
        return;
    const auto upload = m_uploads.value(transferId);
    if (!upload) {
        auto &record = m_transfers[transferId];
        record.state = State::Failed;
        record.error = QStringLiteral("File handle lost");
        Q_EMIT transferFailed(transferId, record.error);
        return;
    }
    if (upload->readInFlight)
        return;
    if (!upload->hasReady) {
        requestChunk(transferId);
        return;
    }
    // The relay's own write buffer is the window: at most about 1 MiB queued.
    if (m_relay && m_relay->pendingWriteBytes() >= kParkBytes) {
        if (!m_parked.contains(transferId))
            m_parked.append(transferId);
        return;
    }
    m_parked.removeAll(transferId);
    const QByteArray bytes = upload->ready;
    upload->ready = QByteArray();
    upload->hasReady = false;
    sendChunk(transferId, bytes);
}

void NRFileTransfer::requestChunk(const QString &transferId)
{
    const TransferRecord &record = m_transfers[transferId];
    const auto upload = m_uploads.value(transferId);
    const qint64 offset = qint64(record.nextChunk) * kChunkSize;
    const qint64 length = std::min<qint64>(kChunkSize, record.totalBytes - offset);
    if (length <= 0) {
        finishUploadSending(transferId);
        return;
    }
    upload->readInFlight = true;
    m_workers.start([this, transferId, upload, offset, length] {
        QByteArray bytes(length, Qt::Uninitialized);
        const qint64 got = upload->cancelled ? 0 : readAt(upload->fd, bytes.data(), length, offset);
        bytes.truncate(got);
        const bool complete = got == length;
        QMetaObject::invokeMethod(
            this, [this, transferId, offset, bytes, complete] { onChunkRead(transferId, offset, bytes, complete); },
            Qt::QueuedConnection);
    });
}

void NRFileTransfer::onChunkRead(const QString &transferId, qint64 offset, const QByteArray &bytes, bool complete)
{
    const auto upload = m_uploads.value(transferId);
    const auto it = m_transfers.constFind(transferId);
    if (!upload || it == m_transfers.constEnd() || it->state != State::Active)
        return;
    upload->readInFlight = false;
    if (!complete) {
        // Each chunk reads exactly what the announced size leaves: a file that
        // shrank (or could not be read) would reach the PC short.
        NR_LOG_WARN(QStringLiteral("Upload source changed while sending"), {QStringLiteral("transferId"), transferId},
                    {QStringLiteral("offset"), offset});
        failUpload(transferId, fileChangedText());
        return;
    }
    upload->ready = bytes;
    upload->readyEnd = offset + bytes.size();
    upload->hasReady = true;
    sendNextChunk(transferId);
}

void NRFileTransfer::sendChunk(const QString &transferId, const QByteArray &bytes)
{
    TransferRecord &record = m_transfers[transferId];
    const auto upload = m_uploads.value(transferId);
    NRFileChunkHeader header;
    header.name = record.filename;
    header.totalSize = record.totalBytes;
    header.chunkIndex = record.nextChunk;
    header.totalChunks = record.totalChunks;
    header.digest = record.nextChunk == 0 ? QByteArray::fromHex(record.sha256Hex.toLatin1()).left(32) : QByteArray();
    const QByteArray payload = header.encode(bytes);
    const quint8 type = quint8(Norvik::Network::NRFrameType::FileChunk);
    const QByteArray frame = m_sessionKey.isEmpty()
        ? Norvik::Network::NRFrameCodec::encodeFrame(m_sequence, type, payload)
        : Norvik::Network::NRFrameCodec::sealFrame(m_sequence, type, payload, m_sessionKey);
    const bool sent = !frame.isEmpty() && m_relay && m_relay->sendBinaryFrameUnthrottled(frame);
    if (!sent) {
        NR_LOG_WARN(QStringLiteral("Upload failed (the relay socket refused it)"),
                    {QStringLiteral("transferId"), transferId}, {QStringLiteral("chunk"), record.nextChunk});
        failUpload(transferId, connectionEndedText());
        return;
    }
    // The chunk counts once the socket has written everything queued up to it.
    m_writeMarks[transferId].enqueue({m_relayBytesWritten + m_relay->pendingWriteBytes(), upload->readyEnd});
    ++record.nextChunk;
    if (record.nextChunk < record.totalChunks)
        requestChunk(transferId);
    else
        finishUploadSending(transferId);
}

void NRFileTransfer::finishUploadSending(const QString &transferId)
{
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
        while (!marks->isEmpty() && marks->head().first <= m_relayBytesWritten) {
            it->bytesTransferred = marks->dequeue().second;
            moved = true;
        }
    }
    const bool queueEmpty = marks == m_writeMarks.end() || marks->isEmpty();
    const bool complete = queueEmpty && !m_uploads.contains(transferId);
    if (complete) {
        m_writeMarks.remove(transferId);
        it->state = State::Completed;
        it->bytesTransferred = it->totalBytes;
    }
    if (!moved && !complete)
        return;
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
    const QList<QString> withMarks = m_writeMarks.keys();
    for (const QString &id : withMarks)
        updateUploadProgress(id);
    const QList<QString> parked = m_parked;
    for (const QString &id : parked) {
        if (!m_relay || m_relay->pendingWriteBytes() >= kParkBytes)
            break;
        sendNextChunk(id);
    }
}

void NRFileTransfer::failUpload(const QString &transferId, const QString &error)
{
    TransferRecord &record = m_transfers[transferId];
    record.state = State::Failed;
    record.error = error;
    dropUploadState(transferId);
    Q_EMIT transferFailed(transferId, error);
}

void NRFileTransfer::dropUploadState(const QString &transferId)
{
    if (const auto upload = m_uploads.take(transferId))
        upload->cancelled = true;
    m_writeMarks.remove(transferId);
    m_parked.removeAll(transferId);
}

void NRFileTransfer::onRelayConnectionChanged()
{
    QList<QString> cut;
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (it->direction == Direction::Upload && it->state == State::Active) {
            it->state = State::Failed;
            it->error = connectionEndedText();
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
    QList<QString> ids;
    for (auto it = m_transfers.cbegin(); it != m_transfers.cend(); ++it) {
        if (it->direction == Direction::Download && it->state == State::Active)
            ids.append(it.key());
    }
    for (const QString &id : ids)
        cancelTransfer(id);
}

} // namespace Norvik::Agent
