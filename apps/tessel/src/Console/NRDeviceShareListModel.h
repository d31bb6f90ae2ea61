#pragma once

#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"

#include <QAbstractListModel>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

namespace Norvik::Hub {

// The organisation's device shares in one direction ("outbound": devices it
// shared, "inbound": devices shared with it), with the cross-organisation
// invite, its acceptance and revoking. Not paged.
class NRDeviceShareListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString lastInviteCode READ lastInviteCode NOTIFY lastInviteCodeChanged)
    // An invite, acceptance or revocation is out; further ones wait for it.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum class Roles {
        IdRole = Qt::UserRole + 1,
        DeviceIdRole,
        OwnerTenantIdRole,
        TargetTenantIdRole,
        TargetTenantNameRole,
        TypeRole,
        StatusRole,
        ExpiresAtRole,
        InviteCodeRole,
        NoteRole,
        CreatedAtRole,
        OwnerTenantNameRole,
    };
    Q_ENUM(Roles)

    struct ShareRow
    {
        QString id, deviceId, ownerTenantId, ownerTenantName, targetTenantId, targetTenantName, shareType, status,
            expiresAt, inviteCode, note, createdAt;

        static ShareRow fromJson(const QJsonObject &item);
    };

    NRDeviceShareListModel(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString mode() const { return m_mode; }
    bool loading() const { return m_loading; }
    int count() const { return rowCount(QModelIndex()); }
    QString errorMessage() const { return m_errorMessage; }
    QString lastInviteCode() const { return m_lastInviteCode; }
    bool busy() const { return m_busy; }

    Q_INVOKABLE void setMode(const QString &mode);
    Q_INVOKABLE void fetch();
    Q_INVOKABLE void refresh() { fetch(); }
    Q_INVOKABLE void createCrossOrgInvite(const QString &deviceId, const QString &targetEmail, int expiresInDays,
                                          const QString &note);
    Q_INVOKABLE void acceptCrossOrgInvite(const QString &inviteCode);
    Q_INVOKABLE void revoke(const QString &shareId);

    // Sign-out: no rows, invite code, loading or error; the mode stays.
    void clear();

Q_SIGNALS:
    void modeChanged();
    void loadingChanged();
    void countChanged();
    void errorMessageChanged();
    void lastInviteCodeChanged();
    void busyChanged();
    void inviteCreated(const QString &inviteCode);
    void mutationSucceeded();

private:
    void onFetchReply(const Norvik::Network::NRRestResponse &response, quint32 generation);
    void parseList(const QJsonObject &body);
    void setError(const QString &text);
    void setBusy(bool busy);
    // Sends a share operation whose reply is dropped after a sign-out.
    void mutate(const QString &failureLead, const std::function<QFuture<Norvik::Network::NRRestResponse>()> &send,
                const std::function<void(const QJsonObject &data)> &onSuccess);

    QPointer<Norvik::Network::NRRestClient> m_restClient;
    QList<ShareRow> m_rows;
    QString m_mode = QStringLiteral("outbound");
    bool m_loading = false;
    quint32 m_fetchGeneration = 0;
    QString m_errorMessage;
    QString m_lastInviteCode;
    bool m_busy = false;
    // Which operation's reply may end `busy`: a sign-out starts a new one.
    quint32 m_mutationGeneration = 0;
};

} // namespace Norvik::Hub
