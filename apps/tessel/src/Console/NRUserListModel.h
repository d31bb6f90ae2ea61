/*
 * Declares the users list model: its QML roles, the row parsed from each server item, the page
 * size, and the create, delete and role-change calls with their success and failure signals.
 */
#pragma once

#include "Console/NRPagedListModel.h"

#include <QList>

namespace Norvik::Hub {

// The organisation's users, 20 a page, fetched one request at a time, with
// creating (or inviting), deleting and re-roling a user.
class NRUserListModel : public NRPagedListModel
{
    Q_OBJECT
    // From createUser until its answer is handled or dropped (sign-out).
    Q_PROPERTY(bool creating READ creating NOTIFY creatingChanged)

public:
    // Starts at Qt::UserRole + 1 so the roles cannot collide with Qt's built-in roles. The QML
    // names are set in roleNames.
    enum class Roles {
        IdRole = Qt::UserRole + 1,
        EmailRole,
        NameRole,
        RoleRole,
        IsActiveRole,
        CreatedAtRole,
        LastLoginAtRole,
    };
    Q_ENUM(Roles)

    struct UserRow
    {
        QString id, email, name, role;
        bool isActive = true;
        QString createdAt, lastLoginAt;

        static UserRow fromJson(const QJsonObject &item);
    };

    // Used both as the limit in the query and when reading a page from the reply.
    static constexpr int kPageSize = 20;

    NRUserListModel(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void createUser(const QString &email, const QString &name, const QString &role, const QString &password);
    Q_INVOKABLE void deleteUser(const QString &id);
    Q_INVOKABLE void changeRole(const QString &id, const QString &role);

    bool creating() const { return m_creating; }

    // Not Q_INVOKABLE. It empties the model, resets paging and ends creating.
    void clear();

Q_SIGNALS:
    void creatingChanged();
    void userCreated(const QString &id);
    void userInvited(const QString &id, const QString &inviteToken);
    void userDeleted(const QString &id);
    void userDeleteFailed(const QString &message);
    void userRoleChanged(const QString &id, const QString &role);
    void userRoleChangeFailed(const QString &message);

protected:
    QString fetchPath() const override;
    void applyReply(const QJsonObject &body, const QVariant &context) override;

private:
    void setCreating(bool creating);

    QList<UserRow> m_rows;
    bool m_creating = false;
    // Counts create requests, and the latest value identifies the one whose reply may release the
    // busy state.
    quint32 m_createRequest = 0;
};

} // namespace Norvik::Hub
