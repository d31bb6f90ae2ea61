/*
 * Fetches the organisation's users a page at a time and sends the create, delete and role-change
 * requests through the same REST client. fetchPath and applyReply are the paged-list base's hooks:
 * one gives the current page's path, the other turns a reply into rows and totals, which data and
 * roleNames then expose to QML. Each user operation notes the client's session generation before
 * sending and drops a reply whose generation has moved on. On success it emits its signal and
 * calls fetchAfterChange. clear empties the rows, resets paging and makes the reply of any create
 * still out powerless over the busy state.
 */
#include "Console/NRUserListModel.h"

#include "Console/NRConsoleJson.h"
#include "Shared/NRFailureTexts.h"

#include "Norvik/Network/NRRestClient.h"

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
using Norvik::Tessel::actionFailureMessage;
namespace J = NRConsoleJson;

// Keys absent from the item give whatever J::text returns for them, and isActive is read with true
// passed as its default.
NRUserListModel::UserRow NRUserListModel::UserRow::fromJson(const QJsonObject &item)
{
    UserRow row;
    row.id = J::text(item, "id");
    row.email = J::text(item, "email");
    row.name = J::text(item, "name");
    row.role = J::text(item, "role");
    row.isActive = J::flag(item, "isActive", true);
    row.createdAt = J::text(item, "createdAt");
    row.lastLoginAt = J::text(item, "lastLoginAt");
    return row;
}

NRUserListModel::NRUserListModel(NRRestClient *restClient, QObject *parent)
    : NRPagedListModel(restClient, FetchPolicy::OneAtATime, kPageSize, parent)
{
}

int NRUserListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent stands for a row's children, and rows have none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NRUserListModel::data(const QModelIndex &index, int role) const
{
    // An index that isRowIndex rejects gives an empty QVariant, so m_rows.at below is reached only
    // with a row the list holds.
    if (!isRowIndex(index))
        return {};
    const UserRow &r = m_rows.at(index.row());
    // A role outside Roles matches no case and falls through to the empty QVariant at the end.
    switch (Roles(role)) {
    case Roles::IdRole: return r.id;
    case Roles::EmailRole: return r.email;
    case Roles::NameRole: return r.name;
    case Roles::RoleRole: return r.role;
    case Roles::IsActiveRole: return r.isActive;
    case Roles::CreatedAtRole: return r.createdAt;
    case Roles::LastLoginAtRole: return r.lastLoginAt;
    }
    return {};
}

QHash<int, QByteArray> NRUserListModel::roleNames() const
{
    // Built once on first call. IdRole is exposed as "userId", not "id", so QML must use that
    // name.
    static const QHash<int, QByteArray> names{
        {int(Roles::IdRole), "userId"},       {int(Roles::EmailRole), "email"},
        {int(Roles::NameRole), "name"},       {int(Roles::RoleRole), "role"},
        {int(Roles::IsActiveRole), "isActive"}, {int(Roles::CreatedAtRole), "createdAt"},
        {int(Roles::LastLoginAtRole), "lastLoginAt"},
    };
    return names;
}

QString NRUserListModel::fetchPath() const
{
    // For example, page 3 gives "/users?page=3&limit=20". The same kPageSize is passed to J::page
    // when the reply is read.
    return QStringLiteral("/users?page=%1&limit=%2").arg(page()).arg(kPageSize);
}

void NRUserListModel::applyReply(const QJsonObject &body, const QVariant &)
{
    const J::Page block = J::page(body, kPageSize);
    // The whole row list is replaced by the page's items, not appended to.
    replaceRows(m_rows, block.items);
    setTotals(block.total, block.limit, false);
}

// Replies to the user operations belong to the sign-in that sent them: after
// a sign-out (a new session generation) they are dropped, so an invite token
// never reaches the next user.
void NRUserListModel::createUser(const QString &email, const QString &name, const QString &role, const QString &password)
{
    NRRestClient *rest = restClient();
    if (!rest)
        return;
    setCreating(true);
    holdLoading(true);
    setErrorText(QString());
    // Numbers this create. A later create or clear() increments the counter, so the reply of an
    // older request no longer clears creating or the loading hold.
    const quint32 request = ++m_createRequest;
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("name"), name}, {QStringLiteral("role"), role}};
    // An empty password is left out of the body entirely.
    if (!password.isEmpty())
        body.insert(QStringLiteral("password"), password);
    // Captured now and compared in the reply, so that a sign-out in between makes the reply be
    // ignored.
    const quint64 generation = rest->sessionGeneration();
    rest->post(QStringLiteral("/users"), body).then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, rest, generation, request](const NRRestResponse &response) {
        // Answered or dropped, this request no longer holds the list busy;
        // after a sign-out reset a newer one may.
        if (request == m_createRequest) {
            holdLoading(false);
            setCreating(false);
        }
        // This check comes after the busy state is released, so a dropped reply still ends the
        // hold it started.
        if (!restClient() || rest->sessionGeneration() != generation)
            return;
        if (!J::succeeded(response)) {
            setErrorText(actionFailureMessage(
                J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not create the user.")), response));
            return;
        }
        // The created user's fields sit under the reply's "data" object.
        const QJsonObject data = response.data.value(QLatin1String("data")).toObject();
        const QString userId = J::text(data, "userId");
        const QString token = J::text(data, "inviteToken");
        // A reply without an invite token is announced as a plain creation. One with a token hands
        // that token on through userInvited.
        if (token.isEmpty())
            Q_EMIT userCreated(userId);
        else
            Q_EMIT userInvited(userId, token);
        // Reloads the list so the new user shows up.
        fetchAfterChange();
    }));
}

void NRUserListModel::deleteUser(const QString &id)
{
    // An empty id fails at once with the lead text alone, and no request is sent.
    if (id.isEmpty()) {
        Q_EMIT userDeleteFailed(J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not delete the user.")));
        return;
    }
    NRRestClient *rest = restClient();
    if (!rest)
        return;
    // Same generation guard as createUser: a reply from before a sign-out emits nothing and
    // triggers no refetch.
    const quint64 generation = rest->sessionGeneration();
    rest->deleteResource(NRRestClient::formatPath(QStringLiteral("/users/%1"), {id}))
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, rest, generation, id](const NRRestResponse &response) {
            if (!restClient() || rest->sessionGeneration() != generation)
                return;
            if (!J::succeeded(response)) {
                Q_EMIT userDeleteFailed(actionFailureMessage(
                    J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not delete the user.")), response));
                return;
            }
            Q_EMIT userDeleted(id);
            fetchAfterChange();
        }));
}

void NRUserListModel::changeRole(const QString &id, const QString &role)
{
    // Both the id and the role are required, and missing either fails without a request.
    if (id.isEmpty() || role.isEmpty()) {
        Q_EMIT userRoleChangeFailed(J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not change the role.")));
        return;
    }
    NRRestClient *rest = restClient();
    if (!rest)
        return;
    const quint64 generation = rest->sessionGeneration();
    rest->patch(NRRestClient::formatPath(QStringLiteral("/users/%1"), {id}), QJsonObject{{QStringLiteral("role"), role}})
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, rest, generation, id, role](const NRRestResponse &response) {
            if (!restClient() || rest->sessionGeneration() != generation)
                return;
            if (!J::succeeded(response)) {
                Q_EMIT userRoleChangeFailed(actionFailureMessage(
                    J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not change the role.")), response));
                return;
            }
            // The signal carries the role that was asked for, not a value read back from the
            // reply.
            Q_EMIT userRoleChanged(id, role);
            fetchAfterChange();
        }));
}

void NRUserListModel::setCreating(bool creating)
{
    // Emits creatingChanged only on a real change, so repeated calls with the same value stay
    // silent.
    if (m_creating == creating)
        return;
    m_creating = creating;
    Q_EMIT creatingChanged();
}

void NRUserListModel::clear()
{
    // Bumps the model's own generation first, before the rows are emptied and paging is reset.
    bumpGeneration();
    replaceRows(m_rows, {});
    resetPagingState();
    // The answer of a create still out is dropped with the sign-in.
    ++m_createRequest;
    // creating ends here even though the create's reply may still arrive; that reply then finds a
    // different counter and leaves the state alone.
    setCreating(false);
}

} // namespace Norvik::Hub
