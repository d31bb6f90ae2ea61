#include "Agent/NRFileDelivery.h"

#include "Agent/NRCommandCodec.h"
#include "SideChannels/NRSafeFileStore.h"

#include "Norvik/Core/NRLogger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <unistd.h>

namespace Norvik::Agent {

namespace {

const QString kPermission = QStringLiteral("permission");
const QString kUnsafeName = QStringLiteral("unsafe-name");
const QString kHashMismatch = QStringLiteral("hash-mismatch");
const QString kWriteFailed = QStringLiteral("write-failed");

QString text(const QJsonObject &message, const char *key)
{
    return message.value(QLatin1String(key)).toString();
}

qint64 sizeOf(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        return ok ? n : -1;
    }
    return NRCommandCodec::integerOr(value, -1);
}

} // namespace

struct NRFileDelivery::Incoming
{
    QString fileName;
    QString remotePath;
    qint64 totalSize = 0;
    qint64 totalChunks = 0;
    qint64 receivedChunks = 0;
    qint64 receivedBytes = 0;
    QString sha256;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    NRSafeFileStore store;
    QString tempName;
    int fd = -1;
    QElapsedTimer idle;

    ~Incoming()
    {
        if (fd >= 0) {
            ::close(fd);
            store.removeTemp(tempName);
        }
    }
};

NRFileDelivery::NRFileDelivery(Sender send, Permission isPermissionAllowed, QObject *parent)
    : QObject(parent)
    , m_send(std::move(send))
    , m_isAllowed(std::move(isPermissionAllowed))
{
    setIdleLimitMs(kIdleLimitMs);
    connect(&m_sweep, &QTimer::timeout, this, &NRFileDelivery::sweepIdle);
}

NRFileDelivery::~NRFileDelivery() = default;

QString NRFileDelivery::downloadDir() const
{
    return m_downloadDir.isEmpty() ? QDir::homePath() + QStringLiteral("/Norvik/downloads") : m_downloadDir;
}

void NRFileDelivery::setIdleLimitMs(int ms)
{
    m_idleLimitMs = std::max(1, ms);
    m_sweep.setInterval(std::clamp(m_idleLimitMs / 4, 1, 30000));
}

QJsonObject NRFileDelivery::failedMessage(const QString &transferId, const QString &reason)
{
    return {{QStringLiteral("type"), QStringLiteral("FILE_TRANSFER_FAILED")},
            {QStringLiteral("transferId"), transferId},
            {QStringLiteral("reason"), reason}};
}

void NRFileDelivery::sendFailed(const QString &transferId, const QString &reason)
{
    m_send(failedMessage(transferId, reason));
}

void NRFileDelivery::rememberRefusal(const QString &transferId)
{
    m_recentTransferIds.append(transferId);
    while (m_recentTransferIds.size() > kRememberedRefusals)
        m_recentTransferIds.removeFirst();
}

void NRFileDelivery::refuse(const QString &transferId, const QString &reason)
{
    drop(transferId);
    rememberRefusal(transferId);
    sendFailed(transferId, reason);
}

void NRFileDelivery::drop(const QString &transferId)
{
    m_incoming.erase(transferId);
    if (m_incoming.empty())
        m_sweep.stop();
}

void NRFileDelivery::handleFileSendStart(const QJsonObject &message)
{
    const QString transferId = text(message, "transferId");
    const QString fileName = text(message, "fileName");
    if (transferId.isEmpty() || fileName.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_START missing transferId or fileName"));
        return;
    }
    const QString shownName = fileName.left(128);
    // A new start under the same id replaces the delivery under way.
    drop(transferId);
    if (!m_isAllowed || !m_isAllowed(QStringLiteral("allowFileTransfer"))) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_START blocked by device policy (allowFileTransfer is off)"),
                    {QStringLiteral("transferId"), transferId}, {QStringLiteral("fileName"), shownName});
        refuse(transferId, kPermission);
        return;
    }
    if (!NRSafeFileStore::isSafeName(fileName)) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_START rejected unsafe filename"), {QStringLiteral("transferId"), transferId},
                    {QStringLiteral("fileName"), shownName});
        refuse(transferId, kUnsafeName);
        return;
    }
    static const QRegularExpression kHex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString sha256 = text(message, "sha256");
    if (!kHex64.match(sha256).hasMatch()) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_START without a usable SHA-256 - refused"),
                    {QStringLiteral("transferId"), transferId}, {QStringLiteral("fileName"), shownName});
        refuse(transferId, kHashMismatch);
        return;
    }
    const qint64 totalSize = sizeOf(message.value(QLatin1String("totalSize")));
    const qint64 totalChunks = NRCommandCodec::integerOr(message.value(QLatin1String("totalChunks")), 0);
    QString cause;
    if (totalSize < 0 || totalSize > kMaxTotalSize)
        cause = QStringLiteral("the announced size is missing or above 2 GiB");
    else if (totalChunks < 1)
        cause = QStringLiteral("the announced number of pieces is missing");
    else if (static_cast<int>(m_incoming.size()) >= kMaxUnderWay)
        cause = QStringLiteral("too many deliveries under way");
    if (!cause.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_START refused"), {QStringLiteral("transferId"), transferId},
                    {QStringLiteral("fileName"), shownName}, {QStringLiteral("cause"), cause});
        refuse(transferId, kWriteFailed);
        return;
    }

    auto delivery = std::make_unique<Incoming>();
    QString error;
    if (delivery->store.open(downloadDir(), error))
        delivery->store.removeStaleTemps();
    if (!delivery->store.isOpen() || (delivery->fd = delivery->store.createTemp(delivery->tempName, error)) < 0) {
        NR_LOG_ERROR(QStringLiteral("FILE_SEND_START could not prepare the download folder"),
                     {QStringLiteral("transferId"), transferId}, {QStringLiteral("cause"), error});
        refuse(transferId, kWriteFailed);
        return;
    }
    delivery->fileName = fileName;
    delivery->remotePath = text(message, "remotePath");
    delivery->totalSize = totalSize;
    delivery->totalChunks = totalChunks;
    delivery->sha256 = sha256.toLower();
    delivery->idle.start();
    m_recentTransferIds.removeAll(transferId);
    NR_LOG_INFO(QStringLiteral("FILE_SEND_START received"), {QStringLiteral("transferId"), transferId},
                {QStringLiteral("fileName"), shownName}, {QStringLiteral("size"), totalSize},
                {QStringLiteral("chunks"), totalChunks});
    m_incoming[transferId] = std::move(delivery);
    if (!m_sweep.isActive())
        m_sweep.start();
}

void NRFileDelivery::handleFileSendChunk(const QJsonObject &message)
{
    const QString transferId = text(message, "transferId");
    const qint64 chunkIndex = NRCommandCodec::integerOr(message.value(QLatin1String("chunkIndex")), -1);
    if (m_recentTransferIds.contains(transferId))
        return;
    const auto it = m_incoming.find(transferId);
    if (it == m_incoming.end()) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_CHUNK for unknown transfer (missed start?)"),
                    {QStringLiteral("transferId"), transferId}, {QStringLiteral("chunkIndex"), chunkIndex});
        return;
    }
    Incoming &delivery = *it->second;
    const QString shownName = delivery.fileName.left(128);
    if (!m_isAllowed || !m_isAllowed(QStringLiteral("allowFileTransfer"))) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_CHUNK refused - allowFileTransfer permission is off"),
                    {QStringLiteral("transferId"), transferId}, {QStringLiteral("chunkIndex"), chunkIndex},
                    {QStringLiteral("fileName"), shownName});
        refuse(transferId, kPermission);
        return;
    }
    // Lenient: characters outside the alphabet are skipped.
    const QByteArray bytes = QByteArray::fromBase64(text(message, "data").toLatin1());
    QString cause;
    if (chunkIndex != delivery.receivedChunks)
        cause = QStringLiteral("piece %1 arrived where %2 was due").arg(chunkIndex).arg(delivery.receivedChunks);
    else if (delivery.receivedBytes + bytes.size() > delivery.totalSize)
        cause = QStringLiteral("more bytes than announced");
    else if (!NRSafeFileStore::writeAll(delivery.fd, bytes.constData(), bytes.size(), cause))
        cause = QStringLiteral("cannot write the temporary file: ") + cause;
    if (!cause.isEmpty()) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_CHUNK delivery dropped"), {QStringLiteral("transferId"), transferId},
                    {QStringLiteral("fileName"), shownName}, {QStringLiteral("cause"), cause});
        refuse(transferId, kWriteFailed);
        return;
    }
    delivery.hash.addData(bytes);
    delivery.receivedBytes += bytes.size();
    ++delivery.receivedChunks;
    delivery.idle.restart();
    if (delivery.receivedChunks >= delivery.totalChunks)
        finish(transferId, delivery);
}

void NRFileDelivery::finish(const QString &transferId, Incoming &delivery)
{
    const QString shownName = delivery.fileName.left(128);
    if (delivery.receivedBytes != delivery.totalSize) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_CHUNK delivery dropped"), {QStringLiteral("transferId"), transferId},
                    {QStringLiteral("fileName"), shownName},
                    {QStringLiteral("cause"), QStringLiteral("%1 bytes arrived of %2 announced")
                                                  .arg(delivery.receivedBytes)
                                                  .arg(delivery.totalSize)});
        drop(transferId);
        sendFailed(transferId, kWriteFailed);
        return;
    }
    if (QString::fromLatin1(delivery.hash.result().toHex()) != delivery.sha256) {
        NR_LOG_WARN(QStringLiteral("FILE_SEND_CHUNK upload's SHA-256 does not match - not written"),
                    {QStringLiteral("transferId"), transferId}, {QStringLiteral("fileName"), shownName});
        drop(transferId);
        sendFailed(transferId, kHashMismatch);
        return;
    }
    QString error;
    const int fd = std::exchange(delivery.fd, -1);
    const auto stored = delivery.store.commit(fd, delivery.tempName, delivery.fileName, error);
    const QString folder = delivery.store.folder();
    const qint64 bytes = delivery.receivedBytes;
    drop(transferId);
    if (!stored) {
        NR_LOG_ERROR(QStringLiteral("FILE_SEND_CHUNK could not move the upload into place"),
                     {QStringLiteral("transferId"), transferId}, {QStringLiteral("fileName"), shownName},
                     {QStringLiteral("cause"), error});
        sendFailed(transferId, kWriteFailed);
        return;
    }
    NR_LOG_INFO(QStringLiteral("File transfer complete"), {QStringLiteral("transferId"), transferId},
                {QStringLiteral("path"), folder + QLatin1Char('/') + *stored}, {QStringLiteral("bytes"), bytes},
                {QStringLiteral("sha256-match"), true});
    m_send(QJsonObject{{QStringLiteral("type"), QStringLiteral("FILE_TRANSFER_DONE")},
                       {QStringLiteral("transferId"), transferId},
                       {QStringLiteral("bytes"), bytes},
                       {QStringLiteral("sha256Ok"), true}});
}

void NRFileDelivery::sweepIdle()
{
    QStringList idle;
    for (const auto &[id, delivery] : m_incoming) {
        if (delivery->idle.elapsed() >= m_idleLimitMs)
            idle.append(id);
    }
    for (const QString &id : idle) {
        NR_LOG_WARN(QStringLiteral("File delivery dropped: no piece arrived in time"), {QStringLiteral("transferId"), id},
                    {QStringLiteral("idleMs"), m_idleLimitMs});
        refuse(id, kWriteFailed);
    }
}

NRCommandResult NRFileDelivery::handleFileUpload(const NRManagementCommand &command)
{
    const QString resultType = QStringLiteral("file_upload_result");
    const QString filename = command.params.value(QLatin1String("filename")).toString();
    const qint64 size = NRCommandCodec::integerOr(command.params.value(QLatin1String("size")), 0);
    if (filename.isEmpty())
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("Missing 'filename' parameter"));
    if (filename.contains(QLatin1String("..")) || filename.contains(QLatin1Char('~'))
        || filename.startsWith(QLatin1Char('/')) || filename.startsWith(QLatin1Char('\\'))
        || (filename.size() >= 2 && filename.at(1) == QLatin1Char(':')))
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("Invalid filename (path traversal detected)"));
    if (size > kMaxTotalSize)
        return NRCommandResult::failure(command.id, resultType, QStringLiteral("File exceeds maximum allowed size (2 GB)"));
    return NRCommandResult::success(command.id, resultType,
                                    QJsonObject{{QStringLiteral("filename"), filename},
                                                {QStringLiteral("size"), size},
                                                {QStringLiteral("ready"), true}});
}

} // namespace Norvik::Agent
