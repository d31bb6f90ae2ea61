#pragma once

#include "Agent/NRManagementCommand.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace Norvik::Agent {

// Files that the management server delivers over the management channel
// ("FILE_SEND_START", "FILE_SEND_CHUNK"): each piece goes straight to a
// temporary file in the download folder, the announced SHA-256 and size are
// checked, and the file is moved into place without replacing another. The
// device policy's "allowFileTransfer" is read at the start and at every piece.
class NRFileDelivery : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxTotalSize = 2147483648LL;
    static constexpr int kMaxUnderWay = 4;
    static constexpr int kIdleLimitMs = 120000;
    static constexpr int kRememberedRefusals = 32;

    using Sender = std::function<bool(const QJsonObject &)>;
    using Permission = std::function<bool(const QString &)>;

    NRFileDelivery(Sender send, Permission isPermissionAllowed, QObject *parent = nullptr);
    ~NRFileDelivery() override;

    void setDownloadDir(const QString &folder) { m_downloadDir = folder; }
    // The folder in use: the one set, else ~/Norvik/downloads.
    QString downloadDir() const;
    void setPermission(Permission isPermissionAllowed) { m_isAllowed = std::move(isPermissionAllowed); }
    // Tests shorten the time after which a delivery whose pieces stopped is dropped.
    void setIdleLimitMs(int ms);

    void handleFileSendStart(const QJsonObject &message);
    void handleFileSendChunk(const QJsonObject &message);
    int underWay() const { return static_cast<int>(m_incoming.size()); }

    // {"type": "FILE_TRANSFER_FAILED", "transferId", "reason"}
    static QJsonObject failedMessage(const QString &transferId, const QString &reason);

    // The older "file_upload" command: only says whether such a file would be taken.
    static NRCommandResult handleFileUpload(const NRManagementCommand &command);

private:
    struct Incoming;

    void sendFailed(const QString &transferId, const QString &reason);
    void refuse(const QString &transferId, const QString &reason);
    void drop(const QString &transferId);
    void finish(const QString &transferId, Incoming &delivery);
    void rememberRefusal(const QString &transferId);
    void sweepIdle();

    Sender m_send;
    Permission m_isAllowed;
    QString m_downloadDir;
    std::map<QString, std::unique_ptr<Incoming>> m_incoming;
    QStringList m_recentTransferIds;
    QTimer m_sweep;
    int m_idleLimitMs = kIdleLimitMs;
};

} // namespace Norvik::Agent
