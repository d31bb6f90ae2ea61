/*
 * Holds one device's record and effective approval mode for QML, fetched through an NRRestClient
 * that is kept in a QPointer. load takes a device id and starts the requests. Their replies arrive
 * in onLoadReply and onApprovalConfigReply, each together with the generation it was sent under;
 * two counters hold the current generations. saveEdits and startSession send their own requests,
 * and the results come back through savedEdits and sessionCreated, while failures and progress
 * show in errorMessage and loading.
 */
#pragma once

#include "Norvik/Network/NRRestClient.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

namespace Norvik::Hub {

// The one device on the console's detail page: its record and effective
// approval configuration, the save of its alias, description and group, and
// the start of a remote-control session to it.
class NRDeviceDetail : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(QString connectionId READ connectionId NOTIFY dataChanged)
    Q_PROPERTY(QString hostname READ hostname NOTIFY dataChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY dataChanged)
    Q_PROPERTY(QString osName READ osName NOTIFY dataChanged)
    Q_PROPERTY(QString osVersion READ osVersion NOTIFY dataChanged)
    Q_PROPERTY(QString cpuModel READ cpuModel NOTIFY dataChanged)
    Q_PROPERTY(int totalMemoryMb READ totalMemoryMb NOTIFY dataChanged)
    Q_PROPERTY(QString ipAddress READ ipAddress NOTIFY dataChanged)
    Q_PROPERTY(QString status READ status NOTIFY dataChanged)
    Q_PROPERTY(QString agentVersion READ agentVersion NOTIFY dataChanged)
    Q_PROPERTY(QString lastSeenAt READ lastSeenAt NOTIFY dataChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString description READ description NOTIFY dataChanged)
    Q_PROPERTY(QString registrationType READ registrationType NOTIFY dataChanged)
    Q_PROPERTY(QString groupId READ groupId NOTIFY dataChanged)
    Q_PROPERTY(QString approvalMode READ approvalMode NOTIFY approvalModeChanged)
    Q_PROPERTY(QString approvalModeText READ approvalModeText NOTIFY approvalModeChanged)
    Q_PROPERTY(QString approvalModeSourceText READ approvalModeSourceText NOTIFY approvalModeChanged)

public:
    // Public limits for the alias and description, kept next to the properties they bound.
    static constexpr int kMaxDisplayName = 50;
    static constexpr int kMaxDescription = 120;

    // The client is held in a QPointer, so it reads as null once the client object is destroyed
    // and is never owned here.
    NRDeviceDetail(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    QString deviceId() const { return m_deviceId; }
    QString connectionId() const { return m_connectionId; }
    QString hostname() const { return m_hostname; }
    QString displayName() const { return m_displayName; }
    QString osName() const { return m_osName; }
    QString osVersion() const { return m_osVersion; }
    QString cpuModel() const { return m_cpuModel; }
    int totalMemoryMb() const { return m_totalMemoryMb; }
    QString ipAddress() const { return m_ipAddress; }
    QString status() const { return m_status; }
    QString agentVersion() const { return m_agentVersion; }
    QString lastSeenAt() const { return m_lastSeenAt; }
    bool loading() const { return m_loading; }
    QString errorMessage() const { return m_errorMessage; }
    QString description() const { return m_description; }
    QString registrationType() const { return m_registrationType; }
    QString groupId() const { return m_groupId; }
    QString approvalMode() const { return m_approvalMode; }
    // Text forms of the stored mode and of its source, re-read whenever approvalModeChanged fires.
    QString approvalModeText() const;
    QString approvalModeSourceText() const;

    // Static, so a label can be produced for any mode or source string without a loaded device.
    static QString approvalModeLabel(const QString &mode);
    static QString approvalModeSourceLabel(const QString &source);

    Q_INVOKABLE void load(const QString &deviceId);
    Q_INVOKABLE void startSession();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void clear();
    // Sends the alias, the description and the group in one save; the result arrives through
    // savedEdits.
    Q_INVOKABLE void saveEdits(const QString &displayName, const QString &description, const QString &groupId);
    // Alias and description only: the device stays in whatever group it is
    // in now, also when it was moved after the last load.
    Q_INVOKABLE void saveEdits(const QString &displayName, const QString &description);

Q_SIGNALS:
    void deviceIdChanged();
    // One notify for every record property, so any record update re-reads all bound values at
    // once.
    void dataChanged();
    void loadingChanged();
    void errorMessageChanged();
    // Carries what is needed to join the remote-control session that startSession asked for.
    void sessionCreated(const QString &sessionId, const QString &relayToken);
    void savedEdits(bool ok);
    void approvalModeChanged();

private:
    // Each reply handler gets the generation value its request was sent under, to compare against
    // the current counter.
    void onLoadReply(const Norvik::Network::NRRestResponse &response, int generation);
    void onApprovalConfigReply(const Norvik::Network::NRRestResponse &response, int generation);
    void onSaveEditsReply(const Norvik::Network::NRRestResponse &response);
    void sendEdits(const QJsonObject &body);
    void onStartSessionReply(const Norvik::Network::NRRestResponse &response);
    void setLoading(bool loading);
    void setError(const QString &text);
    // Whether a reply to a request sent under `generation` still belongs to
    // the signed-in user.
    bool sameSignIn(quint64 generation) const;

    QPointer<Norvik::Network::NRRestClient> m_restClient;
    QString m_deviceId;
    QString m_connectionId, m_hostname, m_displayName, m_osName, m_osVersion, m_cpuModel;
    int m_totalMemoryMb = 0;
    QString m_ipAddress, m_status, m_agentVersion, m_lastSeenAt;
    bool m_loading = false;
    QString m_errorMessage;
    QString m_description, m_registrationType, m_groupId;
    QString m_approvalMode;
    QString m_approvalModeSource;
    // Counters of approval-config and load requests; a reply carries the value current when its
    // request left.
    int m_approvalGeneration = 0;
    int m_loadGeneration = 0;
};

} // namespace Norvik::Hub
