/*
 * Keeps a list model of device shares for one direction and runs the share operations that change
 * it. A fetch replaces all rows with the reply's data.items, and a generation counter lets only
 * the newest fetch's reply touch the rows, the loading state or the error. Invite creation,
 * acceptance and revocation all go through mutate. It sets busy, drops replies that arrive after a
 * sign-out, words failures, and refetches the list on success. clear() bumps both counters, so
 * replies still in flight change nothing.
 */
#include "Console/NRDeviceShareListModel.h"

#include "Console/NRConsoleJson.h"
#include "Console/NRListFetchFailure.h"
#include "Shared/NRFailureTexts.h"

#include "Norvik/Network/NRRestClient.h"

namespace Norvik::Hub {

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;
namespace J = NRConsoleJson;

namespace {

// Bounds for the invite's lifetime in days; a requested value outside them is clamped, not
// refused.
constexpr int kMinExpiryDays = 1;
constexpr int kMaxExpiryDays = 90;

} // namespace

// Positional initialisation: the order of these values must follow the member order of ShareRow.
NRDeviceShareListModel::ShareRow NRDeviceShareListModel::ShareRow::fromJson(const QJsonObject &item)
{
    return {J::text(item, "id"),           J::text(item, "deviceId"),         J::text(item, "ownerTenantId"),
            J::text(item, "ownerTenantName"), J::text(item, "targetTenantId"), J::text(item, "targetTenantName"),
            J::text(item, "shareType"),    J::text(item, "status"),           J::text(item, "expiresAt"),
            J::text(item, "inviteCode"),   J::text(item, "note"),             J::text(item, "createdAt")};
}

NRDeviceShareListModel::NRDeviceShareListModel(NRRestClient *restClient, QObject *parent)
    : QAbstractListModel(parent)
    , m_restClient(restClient)
{
    // count has no setter of its own; it is announced whenever the rows are reset, inserted or
    // removed.
    connect(this, &QAbstractItemModel::modelReset, this, &NRDeviceShareListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsInserted, this, &NRDeviceShareListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &NRDeviceShareListModel::countChanged);
}

int NRDeviceShareListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root index has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant NRDeviceShareListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes from another model and rows outside the current list.
    if (!index.isValid() || index.model() != this || index.column() < 0 || index.row() < 0
        || index.row() >= m_rows.size())
        return {};
    const ShareRow &r = m_rows.at(index.row());
    // A role outside the enum falls through to an empty QVariant.
    switch (Roles(role)) {
    case Roles::IdRole: return r.id;
    case Roles::DeviceIdRole: return r.deviceId;
    case Roles::OwnerTenantIdRole: return r.ownerTenantId;
    case Roles::TargetTenantIdRole: return r.targetTenantId;
    case Roles::TargetTenantNameRole: return r.targetTenantName;
    case Roles::TypeRole: return r.shareType;
    case Roles::StatusRole: return r.status;
    case Roles::ExpiresAtRole: return r.expiresAt;
    case Roles::InviteCodeRole: return r.inviteCode;
    case Roles::NoteRole: return r.note;
    case Roles::CreatedAtRole: return r.createdAt;
    case Roles::OwnerTenantNameRole: return r.ownerTenantName;
    }
    return {};
}

QHash<int, QByteArray> NRDeviceShareListModel::roleNames() const
{
    // IdRole is exposed to the screens as "shareId", not "id".
    static const QHash<int, QByteArray> names{
        {int(Roles::IdRole), "shareId"},
        {int(Roles::DeviceIdRole), "deviceId"},
        {int(Roles::OwnerTenantIdRole), "ownerTenantId"},
        {int(Roles::TargetTenantIdRole), "targetTenantId"},
        {int(Roles::TargetTenantNameRole), "targetTenantName"},
        {int(Roles::TypeRole), "shareType"},
        {int(Roles::StatusRole), "status"},
        {int(Roles::ExpiresAtRole), "expiresAt"},
        {int(Roles::InviteCodeRole), "inviteCode"},
        {int(Roles::NoteRole), "note"},
        {int(Roles::CreatedAtRole), "createdAt"},
        {int(Roles::OwnerTenantNameRole), "ownerTenantName"},
    };
    return names;
}

void NRDeviceShareListModel::setMode(const QString &mode)
{
    // A value other than the two directions is ignored, as is the current mode, so no refetch
    // happens.
    if (mode == m_mode || (mode != QLatin1String("outbound") && mode != QLatin1String("inbound")))
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
    // The old rows and error belong to the other direction and are cleared before the new fetch
    // starts.
    beginResetModel();
    m_rows.clear();
    endResetModel();
    if (!m_errorMessage.isEmpty()) {
        m_errorMessage.clear();
        Q_EMIT errorMessageChanged();
    }
    fetch();
}

void NRDeviceShareListModel::fetch()
{
    if (!m_restClient)
        return;
    // Each fetch takes a new generation, after which replies to earlier fetches are ignored.
    const quint32 generation = ++m_fetchGeneration;
    if (!m_loading) {
        m_loading = true;
        Q_EMIT loadingChanged();
    }
    // The mode fills the query through formatPath.
    m_restClient->get(NRRestClient::formatPath(QStringLiteral("/device-shares?type=%1"), {m_mode}))
        .then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, generation](const NRRestResponse &response) { onFetchReply(response, generation); }));
}

void NRDeviceShareListModel::onFetchReply(const NRRestResponse &response, quint32 generation)
{
    // A stale reply leaves loading to be ended by the newest fetch.
    if (generation != m_fetchGeneration)
        return;
    // On failure the rows already shown are kept; only the error text changes.
    if (J::succeeded(response)) {
        if (!m_errorMessage.isEmpty()) {
            m_errorMessage.clear();
            Q_EMIT errorMessageChanged();
        }
        parseList(response.data);
    } else {
        setError(listFetchFailureText(response));
    }
    m_loading = false;
    Q_EMIT loadingChanged();
}

void NRDeviceShareListModel::parseList(const QJsonObject &body)
{
    // A body without data.items yields an empty array, so the model ends up empty.
    const QJsonArray items = body.value(QLatin1String("data")).toObject().value(QLatin1String("items")).toArray();
    beginResetModel();
    m_rows.clear();
    for (const QJsonValue &item : items)
        m_rows.append(ShareRow::fromJson(item.toObject()));
    endResetModel();
}

void NRDeviceShareListModel::setError(const QString &text)
{
    m_errorMessage = text;
    Q_EMIT errorMessageChanged();
}

void NRDeviceShareListModel::mutate(const QString &failureLead,
                                    const std::function<QFuture<NRRestResponse>()> &send,
                                    const std::function<void(const QJsonObject &data)> &onSuccess)
{
    // Callers check the client before calling; the raw pointer lets the reply compare its session
    // generation.
    NRRestClient *rest = m_restClient;
    // An invite code or share answer belongs to the sign-in that asked for it.
    const quint64 generation = rest->sessionGeneration();
    // A reply ends busy only if no newer operation and no clear() came after it.
    const quint32 mutation = ++m_mutationGeneration;
    setBusy(true);
    send().then(QtFuture::Launch::Sync, NRConsoleJson::guarded(this, [this, rest, generation, mutation, failureLead, onSuccess](const NRRestResponse &response) {
        if (mutation == m_mutationGeneration)
            setBusy(false);
        // After a sign-out (the session generation moved) or with the client gone, the reply is
        // dropped entirely: no error, no callback and no refetch.
        if (!m_restClient || rest->sessionGeneration() != generation)
            return;
        if (!J::succeeded(response)) {
            setError(Norvik::Tessel::actionFailureMessage(failureLead, response));
            return;
        }
        // onSuccess gets the reply's "data" object, or an empty object if it is missing.
        onSuccess(response.data.value(QLatin1String("data")).toObject());
        Q_EMIT mutationSucceeded();
        // Refetches so the list shows the result of the operation.
        fetch();
    }));
}

void NRDeviceShareListModel::setBusy(bool busy)
{
    // Emits only on a real change.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// While an operation is out the three below send nothing: a second click
// would make a second invite (its code never shown) or fail a share that the
// first request already accepted or revoked.
void NRDeviceShareListModel::createCrossOrgInvite(const QString &deviceId, const QString &targetEmail,
                                                  int expiresInDays, const QString &note)
{
    if (!m_restClient || m_busy)
        return;
    // Example: with an empty email only the error is set and nothing is sent.
    if (deviceId.isEmpty() || targetEmail.isEmpty()) {
        setError(
            J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Choose a device and enter the recipient's email.")));
        return;
    }
    // Example: an expiresInDays of 0 is sent as 1, and 365 is sent as 90.
    QJsonObject body{{QStringLiteral("deviceId"), deviceId},
                     {QStringLiteral("targetEmail"), targetEmail},
                     {QStringLiteral("expiresInDays"), qBound(kMinExpiryDays, expiresInDays, kMaxExpiryDays)}};
    // An empty note is left out of the body.
    if (!note.isEmpty())
        body.insert(QStringLiteral("note"), note);
    NRRestClient *rest = m_restClient;
    mutate(
        J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not create the invite.")),
        [rest, body] { return rest->post(QStringLiteral("/device-shares/cross-org/invite"), body); },
        [this](const QJsonObject &data) {
            // The code is kept for the lastInviteCode property and is also passed with
            // inviteCreated.
            m_lastInviteCode = J::text(data, "inviteCode");
            Q_EMIT lastInviteCodeChanged();
            Q_EMIT inviteCreated(m_lastInviteCode);
        });
}

void NRDeviceShareListModel::acceptCrossOrgInvite(const QString &inviteCode)
{
    if (m_busy)
        return;
    // An empty code, or no client, sets this error and sends nothing.
    if (inviteCode.isEmpty() || !m_restClient) {
        setError(J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Enter the invite code.")));
        return;
    }
    NRRestClient *rest = m_restClient;
    // The code is one path segment: encoded, it cannot name another endpoint.
    const QString path = NRRestClient::formatPath(QStringLiteral("/device-shares/cross-org/accept/%1"), {inviteCode});
    // Success changes nothing locally; the refetch in mutate shows the result.
    mutate(
        J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not accept the invite.")),
        [rest, path] { return rest->post(path, QJsonObject()); }, [](const QJsonObject &) {});
}

void NRDeviceShareListModel::revoke(const QString &shareId)
{
    // An empty id is ignored without setting any error.
    if (!m_restClient || shareId.isEmpty() || m_busy)
        return;
    NRRestClient *rest = m_restClient;
    const QString path = NRRestClient::formatPath(QStringLiteral("/device-shares/%1"), {shareId});
    mutate(
        J::actionLead(QT_TRANSLATE_NOOP("NRActionFailure", "Could not revoke the share.")),
        [rest, path] { return rest->deleteResource(path); }, [](const QJsonObject &) {});
}

void NRDeviceShareListModel::clear()
{
    // Bumping both counters makes any fetch reply be dropped and stops any mutation reply from
    // ending busy; busy is ended here instead.
    ++m_fetchGeneration;
    ++m_mutationGeneration;
    setBusy(false);
    beginResetModel();
    m_rows.clear();
    endResetModel();
    // The mode is kept; the invite code, loading state and error are cleared.
    if (!m_lastInviteCode.isEmpty()) {
        m_lastInviteCode.clear();
        Q_EMIT lastInviteCodeChanged();
    }
    if (m_loading) {
        m_loading = false;
        Q_EMIT loadingChanged();
    }
    if (!m_errorMessage.isEmpty()) {
        m_errorMessage.clear();
        Q_EMIT errorMessageChanged();
    }
}

} // namespace Norvik::Hub
