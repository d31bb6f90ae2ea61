/*
 * Implements the receiving side. A type-32 frame is decoded and, when there is a session key,
 * opened with it; it is then either passed on as sealed FILE_RESULT text or taken as a file chunk.
 * Chunk 0 must pass the permission, name filter, digest and size checks, after which
 * prepareDownload creates a temporary file and an idle timer. Later chunks must follow in order
 * and stay within the announced size; each is written and hashed as it arrives, and the last one
 * triggers the digest comparison and the commit to the final name. Refusals and results are
 * reported through incomingFinished with a short reason such as permission, hash-mismatch,
 * write-failed or unsafe-name.
 */
#include "FileTransfer/NRFileTransfer.h"

#include "FileTransfer/NRFileChunkHeader.h"
#include "FileTransfer/NRFileTransferPrivate.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRAesGcm.h"
#include "Norvik/Network/NRFrameCodec.h"

#include <QFile>
#include <QJsonDocument>
#include <QUuid>

#include <sys/statvfs.h>

namespace Norvik::Agent {

using Norvik::Core::NRLogCategory;
using Norvik::Core::NRLogLevel;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

constexpr quint8 kFileFrameType = quint8(Norvik::Network::NRFrameType::FileChunk);
constexpr quint8 kSealedFlag = quint8(Norvik::Network::NRFrameFlags::Sealed);

// Keeps logged names to 128 characters, however long the incoming name is.
QString shortName(const QString &name)
{
    return name.left(128);
}

qint32 chunkCountFor(qint64 size)
{
    // Same ceiling division as the sender: 131072 bytes give 2 chunks and 131073 give 3.
    return qint32((size + NRFileTransfer::kChunkSize - 1) / NRFileTransfer::kChunkSize);
}

} // namespace

void NRFileTransfer::setDownloadDir(const QString &folder)
{
    m_downloadDir = folder;
    // Made now (mode 0700) where missing; whether it may be used is checked
    // again for every incoming file.
    NRSafeFileStore store;
    QString ignored;
    // The error is ignored here. prepareDownload opens the store again for every file and refuses
    // the file if the folder is not usable.
    store.open(folder, ignored);
}

QString NRFileTransfer::fileResultMessage(const QString &name, const QString &digest, bool ok, const QString &reason)
{
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("FILE_RESULT")},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("sha256"), digest},
                  {QStringLiteral("ok"), ok}};
    if (!ok)
        o.insert(QStringLiteral("reason"), reason);
    // Produces compact JSON with type, name, sha256 and ok. A reason key is added only when ok is
    // false.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QByteArray NRFileTransfer::sealedResultFrame(const QString &text)
{
    if (m_sessionKey.isEmpty())
        return {};
    // The atomic sequence counter is passed to the codec together with the frame type, and the
    // UTF-8 text becomes the sealed payload.
    return Codec::sealFrame(m_sequence, kFileFrameType, text.toUtf8(), m_sessionKey);
}

void NRFileTransfer::warnOnce(bool &flag, const QString &message, const QJsonObject &context)
{
    // There is one flag per warning kind, so a stream of bad frames logs each kind only once.
    if (flag)
        return;
    flag = true;
    Norvik::Core::NRLogger::instance()->log(NRLogCategory::General, NRLogLevel::Warn, message, context, __FILE__,
                                            __LINE__);
}

std::optional<QByteArray> NRFileTransfer::openPayload(const QByteArray &message, bool &wasText)
{
    wasText = false;
    const auto frame = Codec::decodeFrame(message);
    // Two bytes is the smallest payload that can hold the name-length field.
    if (!frame || frame->type != kFileFrameType || frame->payload.size() < 2)
        return std::nullopt;
    // Without a key, frames are taken as plain chunks as they arrive.
    if (m_sessionKey.isEmpty())
        return frame->payload;
    if (!(frame->flags & kSealedFlag)) {
        warnOnce(m_warnedPlain, QStringLiteral("Plain file transfer frame refused - this session is encrypted"),
                 {{QStringLiteral("size"), qint64(message.size())}});
        return std::nullopt;
    }
    // The frame header bytes are passed as associated data, so a header changed in transit makes
    // the open fail.
    const auto plain = Norvik::Network::NRAesGcm::openSealedPayload(m_sessionKey, frame->payload,
                                                                    message.left(Codec::kHeaderSize));
    if (!plain) {
        warnOnce(m_warnedUnopened, QStringLiteral("File transfer frame did not open - dropped"),
                 {{QStringLiteral("size"), qint64(message.size())}});
        return std::nullopt;
    }
    // A chunk begins with the high byte of its name length, which is zero for any name within the
    // 255-byte limit. A leading "{" therefore marks FILE_RESULT text.
    if (!plain->isEmpty() && plain->at(0) == '{') {
        wasText = true;
        return plain;
    }
    // Checked again after opening, because the opened payload's size differs from the sealed one.
    if (plain->size() < 2)
        return std::nullopt;
    return plain;
}

bool NRFileTransfer::handleIncomingFrame(const QByteArray &message)
{
    bool wasText = false;
    const auto payload = openPayload(message, wasText);
    // False means the frame is not a usable file frame: wrong type, too short, plain while keyed,
    // or failed to open.
    if (!payload)
        return false;
    if (wasText) {
        Q_EMIT sealedTextReceived(QString::fromUtf8(*payload));
        return true;
    }
    // takeChunk returns false only for a malformed header, a download that could not be prepared,
    // or a download without an open file.
    return takeChunk(*payload);
}

QString NRFileTransfer::activeDownloadFor(const QString &name) const
{
    for (auto it = m_downloads.cbegin(); it != m_downloads.cend(); ++it) {
        // Linear scan over the downloads in progress. The first one that is still Active and has
        // this name is chosen.
        const TransferRecord &r = m_transfers[it.key()];
        if (r.state == State::Active && r.filename == name)
            return it.key();
    }
    return {};
}

int NRFileTransfer::activeDownloadCount() const
{
    // Entries leave m_downloads when a download finishes, fails or is cancelled, so this counts
    // the ones still in progress.
    return int(m_downloads.size());
}

bool NRFileTransfer::takeChunk(const QByteArray &payload)
{
    qsizetype dataOffset = 0;
    const auto header = NRFileChunkHeader::parse(payload, &dataOffset);
    if (!header) {
        NR_LOG_WARN(QStringLiteral("Malformed file transfer frame"));
        return false;
    }
    const QString &name = header->name;
    // The data size is whatever follows the header. It is zero when the payload ends inside the
    // digest.
    const qint64 dataSize = payload.size() - dataOffset;
    QString id = activeDownloadFor(name);

    // Permission is asked for every chunk, so turning it off stops a file partway through.
    if (m_permission && !m_permission()) {
        // Later chunks with no download in progress are ignored silently, so a refused file is
        // answered only once.
        if (header->chunkIndex != 0 && id.isEmpty())
            return true;
        NR_LOG_INFO(QStringLiteral("Incoming file refused - allowFileTransfer permission is off"),
                    {QStringLiteral("filename"), shortName(name)}, {QStringLiteral("chunkIndex"), header->chunkIndex});
        // Uses the header's digest when no download exists yet, and the recorded one when a
        // running download is being stopped.
        const QString digest = id.isEmpty() ? QString::fromLatin1(header->digest.toHex()) : m_transfers[id].sha256Hex;
        if (!id.isEmpty())
            cancelTransfer(id);
        Q_EMIT incomingFinished(name, digest, false, QStringLiteral("permission"));
        return true;
    }

    if (header->chunkIndex == 0) {
        if (!id.isEmpty()) {
            // A sender that starts the same name again has given up on the
            // earlier attempt: it is dropped without an answer.
            NR_LOG_INFO(QStringLiteral("Incoming file restarted - the earlier attempt is dropped"),
                        {QStringLiteral("transferId"), id});
            // cancelTransfer removes the temporary file and emits transferCancelled, but no
            // incomingFinished.
            cancelTransfer(id);
            id.clear();
        }
        const QString digestHex = QString::fromLatin1(header->digest.toHex());
        if (m_nameFilter && !m_nameFilter(name)) {
            NR_LOG_INFO(QStringLiteral("Incoming file not asked for - dropped"), {QStringLiteral("filename"), shortName(name)});
            return true;
        }
        // A digest of zeros checks nothing, and a chunk count that does not
        // follow from the size cannot describe the file: nothing is written.
        if (isSafeFileName(name) && header->totalSize >= 1 && header->totalSize <= kMaxFileSize
            && (NRFileChunkHeader::isZeroDigest(header->digest) || header->totalChunks != chunkCountFor(header->totalSize))) {
            NR_LOG_WARN(QStringLiteral("Incoming file refused - no digest or a wrong chunk count"),
                        {QStringLiteral("filename"), shortName(name)}, {QStringLiteral("size"), header->totalSize},
                        {QStringLiteral("chunks"), header->totalChunks});
            Q_EMIT incomingFinished(name, digestHex, false, QStringLiteral("hash-mismatch"));
            return true;
        }
        const auto prepared = prepareDownload(name, header->totalSize, digestHex);
        if (!prepared) {
            NR_LOG_ERROR(QStringLiteral("Failed to prepare download for incoming file"),
                         {QStringLiteral("filename"), shortName(name)});
            // An unsafe name is reported as unsafe-name. Every other refusal by prepareDownload
            // (size, download limit, folder, free space, temporary file) is reported as
            // write-failed.
            Q_EMIT incomingFinished(name, digestHex, false,
                                    isSafeFileName(name) ? QStringLiteral("write-failed") : QStringLiteral("unsafe-name"));
            return false;
        }
        id = *prepared;
    } else if (id.isEmpty()) {
        NR_LOG_DEBUG(QStringLiteral("Incoming file frame with no file in progress - dropped"),
                     {QStringLiteral("filename"), shortName(name)}, {QStringLiteral("chunkIndex"), header->chunkIndex});
        return true;
    }

    TransferRecord &record = m_transfers[id];
    const auto download = m_downloads.value(id);
    if (!download || download->fd < 0) {
        NR_LOG_ERROR(QStringLiteral("Download file not open"), {QStringLiteral("transferId"), id});
        return false;
    }
    // Chunks arrive in order with the totals of chunk 0, and never carry more
    // than the announced size, which the last one reaches exactly.
    const bool isLast = header->chunkIndex == record.totalChunks - 1;
    const qint64 after = download->written + dataSize;
    if (header->chunkIndex != download->lastIndex + 1 || header->totalSize != record.totalBytes
        || header->totalChunks != record.totalChunks || after > record.totalBytes
        || (isLast && after != record.totalBytes)) {
        NR_LOG_WARN(QStringLiteral("Incoming file broke its announced order or size"),
                    {QStringLiteral("transferId"), id}, {QStringLiteral("chunkIndex"), header->chunkIndex},
                    {QStringLiteral("expectedIndex"), download->lastIndex + 1}, {QStringLiteral("bytes"), after},
                    {QStringLiteral("size"), record.totalBytes});
        failDownload(id, QStringLiteral("Chunk does not fit the announced file"), QStringLiteral("hash-mismatch"));
        return true;
    }
    QString error;
    // The data is written before it is hashed, so the hash covers only bytes that were actually
    // written. A failed write removes the temporary file.
    if (!NRSafeFileStore::writeAll(download->fd, payload.constData() + dataOffset, dataSize, error)) {
        NR_LOG_ERROR(QStringLiteral("Write failed"), {QStringLiteral("transferId"), id},
                     {QStringLiteral("chunkIndex"), header->chunkIndex}, {QStringLiteral("error"), error});
        failDownload(id, QStringLiteral("Failed to write chunk to disk"), QStringLiteral("write-failed"));
        return true;
    }
    download->hash.addData(QByteArrayView(payload.constData() + dataOffset, dataSize));
    download->written = after;
    // writebackFrom marks the start of the range not yet handed to writeback. For example, after
    // 128 chunks of 64 KiB, the range 0..8388608 is started and writebackFrom moves to 8388608.
    if (after - download->writebackFrom >= kWritebackBytes) {
        NRSafeFileStore::startWriteback(download->fd, download->writebackFrom, after - download->writebackFrom);
        download->writebackFrom = after;
    }
    download->lastIndex = header->chunkIndex;
    // nextChunk holds the index last taken here, not the next one expected.
    record.nextChunk = header->chunkIndex;
    record.bytesTransferred = after;
    // Restarting the timer on each accepted chunk makes the idle limit apply to the gap between
    // chunks, not to the whole file.
    if (download->idle)
        download->idle->start(m_idleTimeoutMs);
    Q_EMIT progress(id, name, record.bytesTransferred, record.totalBytes);
    if (isLast)
        finishDownload(id);
    return true;
}

std::optional<QString> NRFileTransfer::prepareDownload(const QString &name, qint64 totalSize,
                                                       const QString &expectedDigest)
{
    if (!isSafeFileName(name)) {
        NR_LOG_ERROR(QStringLiteral("Invalid download filename"), {QStringLiteral("filename"), shortName(name)});
        return std::nullopt;
    }
    if (totalSize < 1 || totalSize > kMaxFileSize) {
        NR_LOG_ERROR(QStringLiteral("Invalid download file size"), {QStringLiteral("size"), totalSize});
        return std::nullopt;
    }
    // The limit is checked before the folder and space checks, so at most kMaxActiveDownloads (64)
    // files are taken in at once.
    if (activeDownloadCount() >= kMaxActiveDownloads) {
        NR_LOG_ERROR(QStringLiteral("Too many incoming files in progress"),
                     {QStringLiteral("limit"), kMaxActiveDownloads});
        return std::nullopt;
    }
    auto download = std::make_shared<NRFileTransferDownload>();
    QString error;
    if (!download->store.open(m_downloadDir, error)) {
        NR_LOG_ERROR(QStringLiteral("Download folder refused"), {QStringLiteral("folder"), m_downloadDir},
                     {QStringLiteral("error"), error});
        return std::nullopt;
    }
    struct statvfs fs {};
    // If statvfs fails, the space check is skipped. Otherwise the whole announced size must fit in
    // f_bavail times f_frsize bytes.
    if (::statvfs(QFile::encodeName(download->store.folder()).constData(), &fs) == 0) {
        const qint64 freeBytes = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        if (freeBytes < totalSize) {
            NR_LOG_ERROR(QStringLiteral("Not enough free space for incoming file"), {QStringLiteral("size"), totalSize},
                         {QStringLiteral("free"), freeBytes}, {QStringLiteral("folder"), download->store.folder()});
            return std::nullopt;
        }
    }
    // createTemp fills tempName. The path is built before the descriptor check so the error log
    // can show it.
    download->fd = download->store.createTemp(download->tempName, error);
    const QString tempPath = download->store.folder() + QLatin1Char('/') + download->tempName;
    if (download->fd < 0) {
        NR_LOG_ERROR(QStringLiteral("Failed to create temp download file"), {QStringLiteral("path"), tempPath},
                     {QStringLiteral("error"), error});
        return std::nullopt;
    }
    TransferRecord record;
    record.transferId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.filename = name;
    record.localPath = tempPath;
    record.direction = Direction::Download;
    record.state = State::Active;
    record.totalBytes = totalSize;
    record.totalChunks = chunkCountFor(totalSize);
    record.sha256Hex = expectedDigest;
    const QString id = record.transferId;
    // The timer is owned by the download entry, and this object is the connection's context, so
    // the lambda is disconnected once this object is destroyed.
    download->idle = std::make_unique<QTimer>();
    download->idle->setSingleShot(true);
    connect(download->idle.get(), &QTimer::timeout, this, [this, id] { onDownloadIdle(id); });
    download->idle->start(m_idleTimeoutMs);
    // The record and the download share one id. The record outlives the download entry.
    m_transfers.insert(id, record);
    m_downloads.insert(id, download);
    NR_LOG(NRLogCategory::FileTransfer, NRLogLevel::Info, QStringLiteral("Download prepared"),
           {QStringLiteral("transferId"), id}, {QStringLiteral("filename"), name}, {QStringLiteral("size"), totalSize});
    return id;
}

void NRFileTransfer::failDownload(const QString &transferId, const QString &error, const QString &reason)
{
    TransferRecord &record = m_transfers[transferId];
    record.state = State::Failed;
    record.error = error;
    dropDownloadState(transferId, true);
    // Copied before emitting, because slots may change m_transfers, which the reference points
    // into.
    const QString name = record.filename;
    const QString digest = record.sha256Hex;
    Q_EMIT transferFailed(transferId, error);
    Q_EMIT incomingFinished(name, digest, false, reason);
}

void NRFileTransfer::finishDownload(const QString &transferId)
{
    TransferRecord &record = m_transfers[transferId];
    const auto download = m_downloads.value(transferId);
    const QString computed = QString::fromLatin1(download->hash.result().toHex());
    // An empty expected digest skips the comparison. takeChunk always passes the header's hex,
    // which has already passed the non-zero check.
    if (!record.sha256Hex.isEmpty() && record.sha256Hex != computed) {
        NR_LOG_ERROR(QStringLiteral("Download hash mismatch"), {QStringLiteral("expected"), record.sha256Hex},
                     {QStringLiteral("computed"), computed});
        failDownload(transferId, QStringLiteral("SHA-256 hash mismatch"), QStringLiteral("hash-mismatch"));
        return;
    }
    QString error;
    const int fd = download->fd;
    // Cleared first so that dropDownloadState below does not close a descriptor that commit owns.
    download->fd = -1; // the commit syncs and closes it
    // finalPath is built from the name commit returns, not from record.filename.
    const auto stored = download->store.commit(fd, download->tempName, record.filename, error);
    if (!stored) {
        NR_LOG_ERROR(QStringLiteral("Rename failed"), {QStringLiteral("from"), record.localPath},
                     {QStringLiteral("to"), download->store.folder() + QLatin1Char('/') + record.filename},
                     {QStringLiteral("error"), error});
        failDownload(transferId, QStringLiteral("Failed to rename temp file to final path"),
                     QStringLiteral("write-failed"));
        return;
    }
    const QString finalPath = download->store.folder() + QLatin1Char('/') + *stored;
    // Passes false so that nothing is removed after the commit.
    dropDownloadState(transferId, false);
    record.localPath = finalPath;
    record.state = State::Completed;
    NR_LOG(NRLogCategory::FileTransfer, NRLogLevel::Info, QStringLiteral("Download completed"),
           {QStringLiteral("transferId"), transferId}, {QStringLiteral("path"), finalPath});
    const QString name = record.filename;
    const QString digest = record.sha256Hex;
    Q_EMIT transferCompleted(transferId, finalPath);
    Q_EMIT incomingFinished(name, digest, true, QString());
}

void NRFileTransfer::dropDownloadState(const QString &transferId, bool removeTemp)
{
    const auto download = m_downloads.take(transferId);
    if (!download)
        return;
    if (download->idle) {
        // This may run inside the timer's own time-out.
        download->idle->stop();
        // release takes the timer out of the unique_ptr so deleteLater can delete it once control
        // returns to the event loop, not during its own timeout.
        download->idle.release()->deleteLater();
    }
    if (download->fd >= 0) {
        ::close(download->fd);
        download->fd = -1;
    }
    // Failures and cancellations pass true; a completed download passes false.
    if (removeTemp)
        download->store.removeTemp(download->tempName);
}

void NRFileTransfer::onDownloadIdle(const QString &transferId)
{
    // Guards against a download that has already finished, failed or been cancelled.
    if (!m_downloads.contains(transferId))
        return;
    NR_LOG_WARN(QStringLiteral("Incoming file stalled - cancelled"), {QStringLiteral("transferId"), transferId},
                {QStringLiteral("idleMs"), m_idleTimeoutMs});
    // Cancelling removes the temporary file and emits transferCancelled. No incomingFinished is
    // emitted for a stall.
    cancelTransfer(transferId);
}

} // namespace Norvik::Agent
