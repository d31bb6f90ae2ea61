#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace Norvik::Network {
class NRRestClient;
struct NRRestResponse;
} // namespace Norvik::Network

namespace Norvik::Tessel {

// Hands control of a remote session to a colleague of the same organisation:
// grant (the colleague takes control, the session stays with the technician),
// revoke a grant, or hand the whole session over. The server decides; the
// console offers only colleagues and actions the same rules allow, so that the
// buttons do not lead to refusals. The application points it at the active
// session tab before every use (configure).
class NRControlTransfer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList technicians READ technicians NOTIFY techniciansChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool canTransfer READ canTransfer NOTIFY canTransferChanged)

public:
    explicit NRControlTransfer(QObject *parent = nullptr);

    void setRestClient(Network::NRRestClient *client);

    QVariantList technicians() const { return m_technicians; }
    bool loading() const { return m_loading; }
    QString lastError() const { return m_lastError; }
    bool canTransfer() const { return isTransferAllowed(m_role, m_currentUserId, m_controllerId); }

    // Administrators of the organisation, or the technician who holds the session.
    static bool isTransferAllowed(const QString &role, const QString &currentUserId, const QString &controllerId);
    // Active users with a role that receives sessions, in the server's order,
    // without the signed-in user.
    static QVariantList filterTechnicians(const QJsonArray &items, const QString &currentUserId);
    // "Could not transfer control." and the server's message or the reason.
    static QString transferFailureText(const Network::NRRestResponse &response);

    Q_INVOKABLE void configure(const QString &sessionId, const QString &currentUserId, const QString &controllerId,
                               const QString &role);
    Q_INVOKABLE void refreshTechnicians();
    Q_INVOKABLE void grantControl(const QString &userId);
    Q_INVOKABLE void revokeControl(const QString &userId);
    Q_INVOKABLE void handoverSession(const QString &userId);

Q_SIGNALS:
    void techniciansChanged();
    void loadingChanged();
    void lastErrorChanged();
    void canTransferChanged();
    void transferSucceeded(const QString &action, const QString &userId);
    void transferFailed(const QString &action, const QString &reason);
    void techniciansLoadFailed(const QString &message);

private:
    void postTransfer(const QString &action, const QString &pathPattern, const QJsonObject &body, const QString &userId);
    void setLoading(bool loading);
    void setLastError(const QString &text);

    QPointer<Network::NRRestClient> m_rest;
    QString m_sessionId;
    QString m_currentUserId;
    QString m_controllerId;
    QString m_role;
    QVariantList m_technicians;
    QString m_lastError;
    bool m_loading = false;
};

} // namespace Norvik::Tessel
