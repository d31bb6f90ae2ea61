/*
 * Keeps the transfer panel's rows and wires them to a relay, an NRFileTransfer engine and an
 * NRUploadConfirmations tracker. attach rewires the relay signals and replaces the engine; detach
 * settles unfinished upload rows and deletes the engine. An upload row takes the engine's id, and
 * once its last chunk is sent it waits for the PC's answer, which ends it complete, refused or
 * unconfirmed. A download row gets its own id and adopts the engine's id (engineId) when a file of
 * its name starts arriving, so rowFor matches either id. Engine signals update the rows and are
 * re-emitted under the row's id.
 */
#include "FileTransfer/NRFileTransferUI.h"

#include "FileTransfer/NRFileTransfer.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRUploadConfirmations.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <QVariantMap>

namespace Norvik::Hub {

namespace {

// The panel's texts share one translation context with the engine's.
QString uiText(const char *source)
{
    // The source is only known at run time; the QT_TRANSLATE_NOOP markers at each call site are
    // what register the strings.
    return QCoreApplication::translate("NRFileTransferUI", source);
}

} // namespace

using Norvik::Agent::NRFileTransfer;
using Norvik::Core::NRLogCategory;
using Norvik::Core::NRLogLevel;
using Norvik::Network::NRUploadConfirmations;
using Norvik::Network::NRWebSocket;

NRFileTransferUI::NRFileTransferUI(QObject *parent)
    : QObject(parent)
    , m_confirmations(new NRUploadConfirmations(this))
{
    connect(m_confirmations, &NRUploadConfirmations::confirmed, this, &NRFileTransferUI::onConfirmed);
    connect(m_confirmations, &NRUploadConfirmations::refused, this, &NRFileTransferUI::onRefused);
    connect(m_confirmations, &NRUploadConfirmations::unconfirmed, this, &NRFileTransferUI::onUnconfirmed);
}

NRFileTransferUI::~NRFileTransferUI() = default;

QString NRFileTransferUI::downloadFolder() const
{
    // An explicitly set folder wins; otherwise a Norvik subfolder of the system download location
    // is used.
    if (!m_downloadFolder.isEmpty())
        return m_downloadFolder;
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/Norvik");
}

bool NRFileTransferUI::isTransferring() const
{
    for (const TransferEntry &row : m_rows) {
        // A row awaiting confirmation still counts as running; an unconfirmed, failed or complete
        // row does not.
        if (!row.isComplete && !row.hasError && !row.unconfirmed)
            return true;
    }
    return false;
}

void NRFileTransferUI::setPanelVisible(bool visible)
{
    // The signal fires only on a real change.
    if (m_panelVisible == visible)
        return;
    m_panelVisible = visible;
    Q_EMIT panelVisibilityChanged();
}

QVariantList NRFileTransferUI::transfers() const
{
    QVariantList out;
    for (const TransferEntry &row : m_rows) {
        QVariantMap m;
        m.insert(QStringLiteral("id"), row.id);
        m.insert(QStringLiteral("fileName"), row.fileName);
        m.insert(QStringLiteral("totalBytes"), row.totalBytes);
        m.insert(QStringLiteral("transferredBytes"), row.transferredBytes);
        m.insert(QStringLiteral("direction"), row.direction);
        m.insert(QStringLiteral("isComplete"), row.isComplete);
        m.insert(QStringLiteral("hasError"), row.hasError);
        m.insert(QStringLiteral("awaitingConfirmation"), row.awaitingConfirmation);
        m.insert(QStringLiteral("unconfirmed"), row.unconfirmed);
        m.insert(QStringLiteral("errorMessage"), row.errorMessage);
        // A zero total gives 0.0 instead of dividing; 512 of 2048 bytes gives 0.25.
        m.insert(QStringLiteral("progress"),
                 row.totalBytes < 1 ? 0.0 : double(row.transferredBytes) / double(row.totalBytes));
        out.append(m);
    }
    return out;
}

QString NRFileTransferUI::refusalText(const QString &reason)
{
    if (reason == QLatin1String("permission"))
        return uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "This PC does not allow file transfer."));
    if (reason == QLatin1String("unsafe-name"))
        return uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "The PC does not accept this file name."));
    if (reason == QLatin1String("hash-mismatch"))
        return uiText(
            QT_TRANSLATE_NOOP("NRFileTransferUI", "What reached the PC did not match the file, so it was not saved."));
    if (reason == QLatin1String("write-failed"))
        return uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "The PC could not save the file."));
    // Any other reason, including an empty one, gets the generic text.
    return uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "The PC did not take the file."));
}

NRFileTransferUI::TransferEntry *NRFileTransferUI::rowFor(const QString &id)
{
    // An empty id never matches; otherwise it would match every download row whose engineId is
    // still empty.
    if (id.isEmpty())
        return nullptr;
    for (TransferEntry &row : m_rows) {
        // The first row whose own id or adopted engine id matches is returned.
        if (row.id == id || row.engineId == id)
            return &row;
    }
    return nullptr;
}

void NRFileTransferUI::refuse(const QString &message)
{
    // The empty id ties the error to no row.
    Q_EMIT transferError(QString(), message);
    Q_EMIT failureNotice(message);
}

void NRFileTransferUI::setSessionKey(const QByteArray &key)
{
    // The key is kept so that an engine created later in attach also gets it.
    m_sessionKey = key;
    if (m_engine)
        m_engine->setSessionKey(key);
}

void NRFileTransferUI::attach(NRWebSocket *relay)
{
    m_relay = relay;
    // A null relay is stored, but the earlier connections and engine stay in place.
    if (!relay)
        return;
    // Old connections are dropped first so a repeated attach does not deliver frames twice.
    QObject::disconnect(m_binaryConnection);
    QObject::disconnect(m_textConnection);
    m_binaryConnection = connect(relay, &NRWebSocket::binaryFrameReceived, this, &NRFileTransferUI::onBinaryFrameReceived);
    m_textConnection = connect(relay, &NRWebSocket::textMessageReceived, this, &NRFileTransferUI::onTextMessageReceived);
    // The previous engine and its transfers go away here without any row being updated.
    delete m_engine;
    m_engine = new NRFileTransfer(relay, this);
    m_engine->setDownloadDir(downloadFolder());
    m_engine->setSessionKey(m_sessionKey);
    // Incoming files are accepted only if a download row asked for them.
    m_engine->setIncomingNameFilter([this](const QString &name) { return acceptIncomingName(name); });
    connect(m_engine, &NRFileTransfer::progress, this, &NRFileTransferUI::onEngineProgress);
    connect(m_engine, &NRFileTransfer::transferCompleted, this, &NRFileTransferUI::onEngineCompleted);
    connect(m_engine, &NRFileTransfer::transferFailed, this, &NRFileTransferUI::onEngineFailed);
    connect(m_engine, &NRFileTransfer::transferCancelled, this, &NRFileTransferUI::onEngineCancelled);
    connect(m_engine, &NRFileTransfer::uploadHashed, this, &NRFileTransferUI::onUploadHashed);
    // Sealed texts from the engine reach the tracker directly and skip the plain-text check in
    // onTextMessageReceived.
    connect(m_engine, &NRFileTransfer::sealedTextReceived, m_confirmations, &NRUploadConfirmations::handleTextMessage);
}

void NRFileTransferUI::detach()
{
    QObject::disconnect(m_binaryConnection);
    QObject::disconnect(m_textConnection);
    bool changed = false;
    for (TransferEntry &row : m_rows) {
        // Only unfinished upload rows (direction 0) are settled; download rows are left as they
        // are.
        if (row.direction != 0 || row.isComplete || row.hasError || row.unconfirmed)
            continue;
        // A fully sent upload can no longer get its answer, so it ends unconfirmed instead of
        // failed.
        if (row.awaitingConfirmation) {
            row.awaitingConfirmation = false;
            row.unconfirmed = true;
        } else {
            row.hasError = true;
            row.errorMessage =
                uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "The connection ended before the file was sent."));
        }
        changed = true;
    }
    m_confirmations->clear();
    if (m_engine) {
        // Its signals would reach rows already settled above.
        m_engine->disconnect(this);
        delete m_engine;
        m_engine = nullptr;
    }
    m_relay = nullptr;
    if (changed)
        Q_EMIT transferStateChanged();
}

void NRFileTransferUI::onBinaryFrameReceived(const QByteArray &bytes)
{
    // Only non-empty binary frames whose first byte is 32 go to the engine; all others are
    // ignored.
    if (m_engine && !bytes.isEmpty() && quint8(bytes.at(0)) == 32)
        m_engine->handleIncomingFrame(bytes);
}

void NRFileTransferUI::onTextMessageReceived(const QString &text)
{
    // With a session key, a plain text that contains FILE_RESULT is dropped, and the warning is
    // logged once per object. Without a key, all texts go to the tracker.
    if (!m_sessionKey.isEmpty() && text.contains(QLatin1String("FILE_RESULT"))) {
        // With a key the PC answers sealed; a plain answer came from someone else.
        if (!m_warnedPlainResult) {
            m_warnedPlainResult = true;
            NR_LOG_WARN(QStringLiteral("Plain FILE_RESULT refused - this session is encrypted"));
        }
        return;
    }
    m_confirmations->handleTextMessage(text);
}

void NRFileTransferUI::uploadFiles(const QStringList &paths)
{
    // Without an engine the whole batch gets a single refusal.
    if (!m_engine) {
        refuse(
            uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "The session is not connected, so the file cannot be sent.")));
        return;
    }
    // Each path is checked on its own, so a refusal skips only that file.
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists()) {
            refuse(uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "File not found: %1")).arg(path));
            continue;
        }
        // Files above kMaxFileSize are refused before the engine sees them.
        if (info.size() > NRFileTransfer::kMaxFileSize) {
            refuse(uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "File too large (max 2 GB): %1")).arg(info.fileName()));
            continue;
        }
        const QString id = m_engine->startUpload(path, info.fileName(), 0);
        if (id.isEmpty()) {
            refuse(uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "Upload rejected: %1")).arg(info.fileName()));
            continue;
        }
        TransferEntry row;
        row.id = id;
        row.fileName = info.fileName();
        row.localPath = path;
        row.totalBytes = info.size();
        // The engine's record may already show progress or a failure, so the new row starts with
        // the same state.
        const auto record = m_engine->transferInfo(id);
        if (record) {
            row.transferredBytes = record->bytesTransferred;
            // The record's size is preferred when it is positive.
            if (record->totalBytes > 0)
                row.totalBytes = record->totalBytes;
            if (record->state == NRFileTransfer::State::Failed || record->state == NRFileTransfer::State::Cancelled) {
                row.hasError = true;
                row.errorMessage = record->error;
            }
        }
        m_rows.append(row);
        NR_LOG(NRLogCategory::FileTransfer, NRLogLevel::Info, QStringLiteral("Upload started"),
               {QStringLiteral("file"), row.fileName}, {QStringLiteral("size"), row.totalBytes},
               {QStringLiteral("id"), id});
    }
    // This fires and the panel opens even if every file was refused.
    Q_EMIT transferStateChanged();
    setPanelVisible(true);
}

void NRFileTransferUI::uploadUrls(const QList<QUrl> &urls)
{
    QStringList paths;
    // Each non-local URL is refused on its own; uploadFiles runs only if some paths remain.
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
        else
            refuse(uiText(QT_TRANSLATE_NOOP("NRFileTransferUI", "Not a local file: %1")).arg(url.toString()));
    }
    if (!paths.isEmpty())
        uploadFiles(paths);
}

void NRFileTransferUI::downloadFile(const QString &remotePath, const QString &localFolder)
{
    // Only a local row is created here, with a fresh UUID as id and direction 1; the engine adopts
    // it when the file arrives.
    TransferEntry row;
    row.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString name = remotePath;
    // Backslashes become slashes so that "C:\a\b.txt" yields the name "b.txt".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    row.fileName = name.section(QLatin1Char('/'), -1);
    // This path is provisional: onEngineCompleted replaces it with the engine's non-empty path.
    row.localPath = localFolder + QLatin1Char('/') + row.fileName;
    row.remotePath = remotePath;
    row.direction = 1;
    m_rows.append(row);
    Q_EMIT transferStateChanged();
    setPanelVisible(true);
}

bool NRFileTransferUI::acceptIncomingName(const QString &name) const
{
    for (const TransferEntry &row : m_rows) {
        // The match needs an open, not yet adopted download row with exactly this name
        // (case-sensitive).
        if (row.direction == 1 && !row.isComplete && !row.hasError && row.engineId.isEmpty() && row.fileName == name)
            return true;
    }
    return false;
}

void NRFileTransferUI::cancelTransfer(const QString &transferId)
{
    // The confirmation is forgotten first, so a late answer cannot touch the row.
    m_confirmations->forget(transferId);
    const TransferEntry *row = rowFor(transferId);
    if (m_engine) {
        // Both the given id and the row's adopted engine id are cancelled.
        m_engine->cancelTransfer(transferId);
        if (row && !row->engineId.isEmpty())
            m_engine->cancelTransfer(row->engineId);
    }
    // Removal compares only the row's own id, so cancelling by an engine id stops the engine
    // transfer but keeps the row.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == transferId) {
            m_rows.removeAt(i);
            Q_EMIT transferStateChanged();
            return;
        }
    }
}

void NRFileTransferUI::cancelAll()
{
    m_confirmations->clear();
    // The rows are cleared before the engine cancels, so any signal it emits finds no row to
    // update.
    const QList<TransferEntry> rows = m_rows;
    m_rows.clear();
    if (m_engine) {
        for (const TransferEntry &row : rows) {
            m_engine->cancelTransfer(row.id);
            if (!row.engineId.isEmpty())
                m_engine->cancelTransfer(row.engineId);
        }
    }
    Q_EMIT transferStateChanged();
}

void NRFileTransferUI::onUploadHashed(const QString &id, const QString &digest)
{
    // A confirmation is expected under the engine id with the row's name and digest; with no row,
    // nothing is expected.
    if (const TransferEntry *row = rowFor(id))
        m_confirmations->expect(id, row->fileName, digest);
}

void NRFileTransferUI::onEngineProgress(const QString &id, const QString &name, qint64 transferred, qint64 total)
{
    TransferEntry *row = rowFor(id);
    // An unknown id from the engine that belongs to a download adopts the first open, unadopted
    // row of the same name.
    if (!row && m_engine) {
        // A file from the PC fills the open download row of its name.
        const auto record = m_engine->transferInfo(id);
        if (record && record->direction == NRFileTransfer::Direction::Download) {
            for (TransferEntry &candidate : m_rows) {
                if (candidate.direction == 1 && !candidate.isComplete && !candidate.hasError
                    && candidate.engineId.isEmpty() && candidate.fileName == name) {
                    candidate.engineId = id;
                    row = &candidate;
                    break;
                }
            }
        }
    }
    QString shownId = id;
    if (row) {
        row->transferredBytes = transferred;
        row->totalBytes = total;
        shownId = row->id;
    }
    // The signal carries the row's id when one matched, otherwise the engine's id.
    Q_EMIT transferProgress(shownId, transferred, total);
    Q_EMIT transferStateChanged();
}

void NRFileTransferUI::onEngineCompleted(const QString &id, const QString &localPath)
{
    TransferEntry *row = rowFor(id);
    const auto record = m_engine ? m_engine->transferInfo(id) : std::nullopt;
    // For an upload, completion only means the last chunk was sent. The row waits for an answer
    // only if one is expected; otherwise just its bytes are filled in.
    if (record && record->direction == NRFileTransfer::Direction::Upload) {
        if (row) {
            row->transferredBytes = row->totalBytes;
            if (m_confirmations->isAwaiting(id)) {
                row->awaitingConfirmation = true;
                m_confirmations->startTimeout(id);
            }
            Q_EMIT transferStateChanged();
        }
        return;
    }
    // A download row is marked complete, and its own file name is preferred over the saved file's.
    QString fileName = QFileInfo(localPath).fileName();
    QString shownId = id;
    if (row) {
        row->isComplete = true;
        row->transferredBytes = row->totalBytes;
        if (!localPath.isEmpty())
            row->localPath = localPath;
        if (!row->fileName.isEmpty())
            fileName = row->fileName;
        shownId = row->id;
    }
    Q_EMIT transferComplete(shownId, fileName);
    Q_EMIT transferStateChanged();
}

void NRFileTransferUI::onEngineFailed(const QString &id, const QString &error)
{
    QString shownId = id;
    if (TransferEntry *row = rowFor(id)) {
        row->hasError = true;
        row->errorMessage = error;
        shownId = row->id;
    }
    // Forgetting the confirmation keeps a late answer from reviving a failed row.
    m_confirmations->forget(id);
    Q_EMIT transferError(shownId, error);
    Q_EMIT transferStateChanged();
}

void NRFileTransferUI::onEngineCancelled(const QString &id)
{
    if (TransferEntry *row = rowFor(id)) {
        // Otherwise the row is flagged as failed and keeps its earlier message, if any.
        if (row->direction == 1 && row->engineId == id)
            row->engineId.clear(); // the PC may send it again; the row stays open
        else
            row->hasError = true;
    }
    Q_EMIT transferStateChanged();
}

void NRFileTransferUI::onConfirmed(const QString &id)
{
    TransferEntry *row = rowFor(id);
    if (!row)
        return;
    // A confirmation is what finally marks an upload row complete.
    row->transferredBytes = row->totalBytes;
    row->awaitingConfirmation = false;
    row->isComplete = true;
    const QString fileName = row->fileName;
    Q_EMIT transferComplete(id, fileName);
    Q_EMIT transferStateChanged();
}

void NRFileTransferUI::onRefused(const QString &id, const QString &reason)
{
    TransferEntry *row = rowFor(id);
    if (!row)
        return;
    row->hasError = true;
    row->awaitingConfirmation = false;
    row->errorMessage = refusalText(reason);
    const QString message = row->errorMessage;
    if (m_engine) {
        const auto record = m_engine->transferInfo(id);
        // A refusal that arrives while chunks are still going out also cancels the engine
        // transfer.
        if (record && record->state == NRFileTransfer::State::Active)
            m_engine->cancelTransfer(id);
    }
    Q_EMIT transferError(id, message);
    Q_EMIT transferStateChanged();
}

void NRFileTransferUI::onUnconfirmed(const QString &id)
{
    TransferEntry *row = rowFor(id);
    if (!row)
        return;
    // With no answer in time, the row ends unconfirmed, which isTransferring treats as finished.
    row->awaitingConfirmation = false;
    row->unconfirmed = true;
    Q_EMIT transferStateChanged();
}

} // namespace Norvik::Hub
