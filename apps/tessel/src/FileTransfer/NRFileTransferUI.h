#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

namespace Norvik::Network {
class NRWebSocket;
class NRUploadConfirmations;
}
namespace Norvik::Agent {
class NRFileTransfer;
}

namespace Norvik::Hub {

// The console's per-session model behind the file-transfer panel: turns
// dropped files into uploads on the session's engine, keeps one row per
// transfer, follows each upload until the receiving PC confirms or refuses it,
// and says in plain words why a file was not sent or not taken. Files from the
// PC are taken only while a download row of that name is open.
class NRFileTransferUI : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isTransferring READ isTransferring NOTIFY transferStateChanged)
    Q_PROPERTY(int transferCount READ transferCount NOTIFY transferStateChanged)
    Q_PROPERTY(bool isPanelVisible READ isPanelVisible WRITE setPanelVisible NOTIFY panelVisibilityChanged)
    Q_PROPERTY(QVariantList transferList READ transfers NOTIFY transferStateChanged)

public:
    struct TransferEntry
    {
        QString id;
        QString fileName;
        QString localPath;
        QString remotePath;
        qint64 totalBytes = 0;
        qint64 transferredBytes = 0;
        int direction = 0; // 0 upload, 1 download
        bool isComplete = false;
        bool hasError = false;
        bool awaitingConfirmation = false;
        bool unconfirmed = false;
        QString errorMessage;
        QString engineId; // a download row: the engine's transfer that fills it
    };

    explicit NRFileTransferUI(QObject *parent = nullptr);
    ~NRFileTransferUI() override;

    bool isTransferring() const;
    int transferCount() const { return int(m_rows.size()); }
    bool isPanelVisible() const { return m_panelVisible; }
    void setPanelVisible(bool visible);

    Q_INVOKABLE void uploadFiles(const QStringList &paths);
    Q_INVOKABLE void uploadUrls(const QList<QUrl> &urls);
    Q_INVOKABLE void downloadFile(const QString &remotePath, const QString &localFolder);
    Q_INVOKABLE void cancelTransfer(const QString &transferId);
    Q_INVOKABLE void cancelAll();
    Q_INVOKABLE QVariantList transfers() const;

    void attach(Norvik::Network::NRWebSocket *relay);
    void detach();
    // The session key of the tab (32 bytes) or empty; given to every engine.
    void setSessionKey(const QByteArray &key);

    static QString refusalText(const QString &reason);

    Norvik::Agent::NRFileTransfer *engine() const { return m_engine; }
    Norvik::Network::NRUploadConfirmations *confirmations() const { return m_confirmations; }
    // Test seam: where files from the PC go (default: Downloads/Norvik).
    void setDownloadFolder(const QString &folder) { m_downloadFolder = folder; }
    QString downloadFolder() const;

public Q_SLOTS:
    void onBinaryFrameReceived(const QByteArray &bytes);
    void onTextMessageReceived(const QString &text);

Q_SIGNALS:
    void transferStateChanged();
    void panelVisibilityChanged();
    void transferProgress(const QString &id, qint64 transferred, qint64 total);
    void transferComplete(const QString &id, const QString &fileName);
    void transferError(const QString &id, const QString &error);
    void failureNotice(const QString &message);

private:
    TransferEntry *rowFor(const QString &id);
    bool acceptIncomingName(const QString &name) const;
    void refuse(const QString &message);
    void onEngineProgress(const QString &id, const QString &name, qint64 transferred, qint64 total);
    void onEngineCompleted(const QString &id, const QString &localPath);
    void onEngineFailed(const QString &id, const QString &error);
    void onEngineCancelled(const QString &id);
    void onUploadHashed(const QString &id, const QString &digest);
    void onConfirmed(const QString &id);
    void onRefused(const QString &id, const QString &reason);
    void onUnconfirmed(const QString &id);

    QPointer<Norvik::Network::NRWebSocket> m_relay;
    Norvik::Network::NRUploadConfirmations *m_confirmations = nullptr;
    Norvik::Agent::NRFileTransfer *m_engine = nullptr;
    QList<TransferEntry> m_rows;
    bool m_panelVisible = false;
    QByteArray m_sessionKey;
    QString m_downloadFolder;
    bool m_warnedPlainResult = false;
    QMetaObject::Connection m_binaryConnection;
    QMetaObject::Connection m_textConnection;
};

} // namespace Norvik::Hub
