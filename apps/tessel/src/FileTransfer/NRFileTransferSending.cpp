/*
 * Runs the upload send pump. sendNextChunk makes up to kChunksPerPass sendOneChunk calls per
 * event-loop pass and then re-queues itself through schedulePump, whose pumpScheduled flag keeps
 * at most one timer pass queued per upload. sendOneChunk cuts each chunk from the upload's current
 * block. When that block no longer covers the chunk, it promotes the read-ahead block; when
 * neither covers it, it starts readBlock and stops. The worker's result comes back on the object's
 * thread in onBlockRead, which resumes the pump only if a chunk was waiting for it. sendChunk
 * frames and seals each chunk, records a write mark and advances nextChunk.
 */
#include "FileTransfer/NRFileTransfer.h"

#include "FileTransfer/NRFileChunkHeader.h"
#include "FileTransfer/NRFileTransferPrivate.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QTimer>

namespace Norvik::Agent {

// The send pump: kChunksPerPass chunks per event-loop pass, cut from blocks
// that a worker reads ahead, held back while the relay has 1 MiB or more
// queued.
void NRFileTransfer::sendNextChunk(const QString &transferId)
{
    // An early return leaves no pass scheduled. Only a pass that sent all kChunksPerPass chunks
    // yields to the event loop and comes back.
    for (int n = 0; n < kChunksPerPass; ++n) {
        if (!sendOneChunk(transferId))
            return;
    }
    schedulePump(transferId);
}

// True when a chunk went out and more are to follow.
bool NRFileTransfer::sendOneChunk(const QString &transferId)
{
    const auto it = m_transfers.constFind(transferId);
    // Any state other than an active upload ends the pump quietly, so passes still queued after a
    // cancel or failure do nothing.
    if (it == m_transfers.constEnd() || it->state != State::Active || it->direction != Direction::Upload)
        return false;
    const auto upload = m_uploads.value(transferId);
    // An active upload record without its upload state cannot go on, so the record is failed in
    // place and transferFailed is emitted directly.
    if (!upload) {
        auto &record = m_transfers[transferId];
        record.state = State::Failed;
        record.error = QStringLiteral("File handle lost");
        Q_EMIT transferFailed(transferId, record.error);
        return false;
    }
    const qint64 offset = qint64(it->nextChunk) * kChunkSize;
    // Each chunk takes exactly what the announced size leaves.
    const qint64 length = std::min<qint64>(kChunkSize, it->totalBytes - offset);
    // A length of 0 or less means nextChunk has passed the announced size, so the upload is
    // finished instead of sent further.
    if (length <= 0) {
        finishUploadSending(transferId);
        return false;
    }
    // The whole chunk must lie inside a single block. A start of -1 marks an empty read-ahead slot
    // and never matches.
    const auto holds = [&](const QByteArray &block, qint64 start) {
        return start >= 0 && offset >= start && offset + length <= start + block.size();
    };
    if (!holds(upload->block, upload->blockStart)) {
        // Promoting the read-ahead block drops the current one, so at most two blocks are held.
        if (holds(upload->nextBlock, upload->nextStart)) {
            upload->block = std::exchange(upload->nextBlock, QByteArray());
            upload->blockStart = std::exchange(upload->nextStart, -1);
        } else {
            // waitingForRead lets onBlockRead restart the pump. A read already in flight will
            // deliver; otherwise one is started at this chunk's own offset.
            upload->waitingForRead = true;
            if (!upload->readInFlight)
                readBlock(transferId, offset);
            return false;
        }
    }
    // The relay's own write buffer is the window: at most about 1 MiB queued.
    if (m_relay && m_relay->pendingWriteBytes() >= kParkBytes) {
        if (!m_parked.contains(transferId))
            m_parked.append(transferId);
        return false;
    }
    m_parked.removeAll(transferId);
    // The block stays alive while the chunk is framed straight out of it.
    const QByteArray block = upload->block;
    const qint64 blockEnd = upload->blockStart + block.size();
    // Read the next block while this one is being sent.
    if (!upload->readInFlight && upload->nextStart < 0 && blockEnd < it->totalBytes
        && blockEnd - (offset + length) < kReadBlockSize / 2)
        readBlock(transferId, blockEnd);
    // sendChunk's result passes straight through: it is true only while more chunks remain.
    return sendChunk(transferId, QByteArrayView(block.constData() + (offset - upload->blockStart), length),
                     offset + length);
}

// Reads at most kReadBlockSize bytes on a worker. The captured upload keeps the descriptor open
// until the read finishes.
void NRFileTransfer::readBlock(const QString &transferId, qint64 offset)
{
    const auto upload = m_uploads.value(transferId);
    const qint64 total = m_transfers.value(transferId).totalBytes;
    const qint64 length = std::min<qint64>(kReadBlockSize, total - offset);
    // An offset at or past the announced size reads nothing and leaves readInFlight false.
    if (!upload || length <= 0)
        return;
    upload->readInFlight = true;
    m_workers.start([this, transferId, upload, offset, length] {
        QByteArray bytes(length, Qt::Uninitialized);
        // A cancelled upload reads zero bytes, which the caller sees as an incomplete block.
        const qint64 got = upload->cancelled ? 0 : nrReadAt(upload->fd, bytes.data(), length, offset);
        bytes.truncate(got);
        // The block is complete only if every requested byte arrived; a shrunk file or a read
        // error gives a short count.
        const bool complete = got == length;
        // The result is queued back so that onBlockRead touches the upload's fields on the
        // object's thread only.
        QMetaObject::invokeMethod(
            this, [this, transferId, offset, bytes, complete] { onBlockRead(transferId, offset, bytes, complete); },
            Qt::QueuedConnection);
    });
}

void NRFileTransfer::onBlockRead(const QString &transferId, qint64 offset, const QByteArray &bytes, bool complete)
{
    const auto upload = m_uploads.value(transferId);
    const auto it = m_transfers.constFind(transferId);
    // A result for a transfer that is gone or no longer active is dropped, and readInFlight is
    // left as it was.
    if (!upload || it == m_transfers.constEnd() || it->state != State::Active)
        return;
    upload->readInFlight = false;
    if (!complete) {
        // The file is shorter than announced (or could not be read): what
        // reached the PC would not be the file.
        NR_LOG_WARN(QStringLiteral("Upload source changed while sending"), {QStringLiteral("transferId"), transferId},
                    {QStringLiteral("offset"), offset});
        failUpload(transferId, nrFileChangedText());
        return;
    }
    // Each result lands in the read-ahead slot, including one the pump is waiting for;
    // sendOneChunk then promotes it.
    upload->nextBlock = bytes;
    upload->nextStart = offset;
    // Only a pump that stopped for this read is resumed. A read-ahead that nothing waited for just
    // fills the slot.
    if (std::exchange(upload->waitingForRead, false))
        sendNextChunk(transferId);
}

void NRFileTransfer::schedulePump(const QString &transferId)
{
    const auto upload = m_uploads.value(transferId);
    if (!upload || upload->pumpScheduled)
        return;
    upload->pumpScheduled = true;
    // The flag is cleared before the pass runs, so that pass can queue the next one.
    QTimer::singleShot(0, this, [this, transferId] {
        if (const auto u = m_uploads.value(transferId))
            u->pumpScheduled = false;
        sendNextChunk(transferId);
    });
}

bool NRFileTransfer::sendChunk(const QString &transferId, QByteArrayView bytes, qint64 endPosition)
{
    TransferRecord &record = m_transfers[transferId];
    NRFileChunkHeader header;
    header.name = record.filename;
    header.totalSize = record.totalBytes;
    header.chunkIndex = record.nextChunk;
    header.totalChunks = record.totalChunks;
    // Only chunk 0 carries the digest: the first 32 bytes decoded from the hex SHA-256.
    header.digest = record.nextChunk == 0 ? QByteArray::fromHex(record.sha256Hex.toLatin1()).left(32) : QByteArray();
    const QByteArray payload = header.encode(bytes.data(), bytes.size());
    const quint8 type = quint8(Norvik::Network::NRFrameType::FileChunk);
    // Without a session key the frame goes out plain; with one it is sealed.
    const QByteArray frame = m_sessionKey.isEmpty()
        ? Norvik::Network::NRFrameCodec::encodeFrame(m_sequence, type, payload)
        : Norvik::Network::NRFrameCodec::sealFrame(m_sequence, type, payload, m_sessionKey);
    // An empty frame from the codec, or no relay, counts the same as a socket refusal.
    const bool sent = !frame.isEmpty() && m_relay && m_relay->sendBinaryFrameUnthrottled(frame);
    if (!sent) {
        NR_LOG_WARN(QStringLiteral("Upload failed (the relay socket refused it)"),
                    {QStringLiteral("transferId"), transferId}, {QStringLiteral("chunk"), record.nextChunk});
        failUpload(transferId, nrConnectionEndedText());
        return false;
    }
    // The chunk counts once the socket has written everything queued up to it.
    m_writeMarks[transferId].enqueue({m_relayBytesWritten + m_relay->pendingWriteBytes(), endPosition});
    ++record.nextChunk;
    // After the last chunk, finishUploadSending runs and false stops the pump.
    if (record.nextChunk < record.totalChunks)
        return true;
    finishUploadSending(transferId);
    return false;
}

} // namespace Norvik::Agent
