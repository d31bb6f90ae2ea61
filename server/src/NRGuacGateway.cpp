/*
 * Plays the server side of the remote-connection gateway as a reference. prepare checks the
 * request and the device's test settings, can hold its reply until released, and stores a
 * single-use ticket under a random token. admit checks the tunnel's opening request against that
 * ticket and the nr_access cookie, can wait for the person's answer, and moves the token to the
 * admitted table. adopt then takes the WebSocket whose URL carries that token and starts a
 * scripted player on it. Holds and person waits run nested event loops, which the test-hook
 * methods end by emitting signals.
 */
#include "NRGuacGateway.h"

#include "NRAccountStore.h"
#include "NRDeviceStore.h"
#include "NRGuacTunnelPlayer.h"
#include "NRServerCrypto.h"

#include "Norvik/Core/NRLogger.h"

#include <QDateTime>
#include <QEventLoop>
#include "NRHttpRequest.h"
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace Norvik::Server {

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool isProtocol(const QString &p)
{
    return p == QLatin1String("rdp") || p == QLatin1String("vnc") || p == QLatin1String("ssh")
        || p == QLatin1String("telnet");
}

QString cookieValue(const NRHttpRequest &request, const QByteArray &name)
{
    // Takes the first cookie with exactly this name; e.g. the header "a=1; nr_access=xyz" gives
    // "xyz" for nr_access, and a missing header gives empty.
    const QList<QByteArray> parts = request.value(QByteArrayLiteral("cookie")).split(';');
    for (const QByteArray &part : parts) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.startsWith(name + '='))
            return QString::fromUtf8(trimmed.mid(name.size() + 1));
    }
    return {};
}

// Waits on a nested event loop (the reference server's way to hold a request
// open) until `done` holds or the limit passes.
template<typename Signal>
bool waitUntil(NRGuacGateway *gateway, Signal signal, const std::function<bool()> &done, int limitMs)
{
    // Checked first so a condition already met, such as an answer given before the wait, returns
    // without entering the loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Each signal re-checks done, since the signal may concern another device.
    QObject::connect(gateway, signal, &loop, [&loop, &done] {
        if (done())
            loop.quit();
    });
    limit.start(limitMs);
    // Events, including requests to the test hooks that emit the signals, keep being processed
    // while this loop runs.
    loop.exec();
    // False when the limit passed before done held.
    return done();
}

} // namespace

NRGuacGateway::NRGuacGateway(NRAccountStore &accounts, NRDeviceStore &devices, bool recording, QObject *parent)
    : QObject(parent)
    , m_accounts(accounts)
    , m_devices(devices)
    , m_recording(recording)
{
}

QString NRGuacGateway::resolveDevice(const QString &idOrAlias, const QString &tenantId)
{
    QString id = idOrAlias;
    // An alias equal to the identifier replaces it with that settings entry's device id; the
    // device must then exist and belong to the tenant.
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it) {
        if (!it->alias.isEmpty() && it->alias == idOrAlias)
            id = it.key();
    }
    const auto device = m_devices.device(id);
    if (!device || device->tenantId != tenantId)
        return {};
    return device->id;
}

void NRGuacGateway::record(QJsonArray &list, const QJsonObject &entry) const
{
    if (!m_recording)
        return;
    // Caps each list at kMaxRecorded (5000) by dropping the oldest entry.
    if (list.size() >= kMaxRecorded)
        list.removeFirst();
    list.append(entry);
}

void NRGuacGateway::recordPrepare(const NRHttpRequest &request)
{
    // Keeps only the first seven characters of Authorization, e.g. "Bearer " from "Bearer abc…",
    // so the scheme is recorded but not the credential.
    record(m_prepares, QJsonObject{
        {QStringLiteral("path"), QString::fromLatin1(request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority))},
        {QStringLiteral("body"), QString::fromUtf8(request.body())},
        {QStringLiteral("authorization"), QString::fromUtf8(request.value(QByteArrayLiteral("authorization"))).left(7)},
        {QStringLiteral("contentType"), QString::fromUtf8(request.value(QByteArrayLiteral("content-type")))}});
}

NRApiReply NRGuacGateway::prepare(const QString &sentId, const NRUser &user, const QJsonObject &body)
{
    // All validation runs before the device lookup, so a malformed body gets 400 even for an
    // unknown device.
    if (!user.canHandleSessions())
        return NRApiReply::forbidden(QStringLiteral("This role cannot open remote connections"));
    const QJsonValue protocol = body.value(QStringLiteral("protocol"));
    if (!protocol.isString() || !isProtocol(protocol.toString()))
        return NRApiReply::badRequest(QStringLiteral("\"protocol\" must be rdp, vnc, ssh or telnet"));
    for (const char *key : {"credentials", "options"}) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isObject())
            return NRApiReply::badRequest(QStringLiteral("\"%1\" must be an object").arg(QLatin1String(key)));
    }
    const QJsonObject credentials = body.value(QStringLiteral("credentials")).toObject();
    for (auto it = credentials.begin(); it != credentials.end(); ++it) {
        if (!it.value().isString())
            return NRApiReply::badRequest(QStringLiteral("Credentials must be strings"));
    }
    const QJsonValue routeValue = body.value(QStringLiteral("route"));
    if (!routeValue.isUndefined() && !routeValue.isString())
        return NRApiReply::badRequest(QStringLiteral("\"route\" must be a string"));

    const QString deviceId = resolveDevice(sentId, user.tenantId);
    if (deviceId.isEmpty())
        return NRApiReply::notFound(QStringLiteral("No such device"));

    // Devices without settings get default ones: no refusal, no person, no route, no hold.
    const DeviceSettings settings = m_settings.value(deviceId);
    // Refusal codes map to statuses: SESSION_ALREADY_ACTIVE to 409, DIAL_TARGET_NOT_ALLOWED to
    // 422, any other non-empty code to 403.
    if (settings.refuseCode == QLatin1String("SESSION_ALREADY_ACTIVE"))
        return NRApiReply::error(409, settings.refuseCode, QStringLiteral("Another organization has a gateway open"));
    if (settings.refuseCode == QLatin1String("DIAL_TARGET_NOT_ALLOWED"))
        return NRApiReply::error(422, settings.refuseCode, QStringLiteral("The device's address is not dialled directly"));
    if (!settings.refuseCode.isEmpty())
        return NRApiReply::error(403, settings.refuseCode, QStringLiteral("The device's policy refuses this connection"));

    if (settings.holdPrepare) {
        // Lets tests see through received() how many prepares are being held.
        ++m_heldPrepares;
        // A release given earlier is cleared so it cannot free this hold, and the later remove
        // makes the next held prepare wait again.
        m_released.remove(deviceId);
        // The wait result is ignored, so after kHoldLimitMs (30 s) without a release the prepare
        // proceeds anyway.
        waitUntil(this, &NRGuacGateway::prepareReleased, [this, deviceId] { return m_released.value(deviceId); },
                  kHoldLimitMs);
        m_released.remove(deviceId);
        --m_heldPrepares;
    }

    // Expired tickets are purged on each prepare, so unused tokens do not pile up past their 60 s
    // lifetime.
    for (auto it = m_tickets.begin(); it != m_tickets.end();)
        it = it->expiresAtMs < nowMs() ? m_tickets.erase(it) : std::next(it);
    const QString token = NRServerCrypto::randomToken(32);
    // The ticket binds the token to this user, device and protocol and snapshots asksPerson now,
    // so later settings changes do not affect it.
    m_tickets.insert(token, Ticket{user.id, deviceId, protocol.toString(), nowMs() + kPrepareTokenTtlMs,
                                   settings.asksPerson});
    QString route = settings.route;
    // A configured route wins; otherwise only an asked "tunnel" is honoured, and anything else,
    // including no route, answers "direct".
    if (route.isEmpty()) {
        const QString asked = routeValue.toString();
        route = asked == QLatin1String("tunnel") ? asked : QStringLiteral("direct");
    }
    NR_LOG_INFO(QStringLiteral("Gateway prepared"), {QStringLiteral("deviceId"), deviceId},
                {QStringLiteral("protocol"), protocol.toString()});
    return NRApiReply::ok(QJsonObject{{QStringLiteral("prepareToken"), token},
                                      {QStringLiteral("route"), route},
                                      {QStringLiteral("asksPerson"), settings.asksPerson}});
}

std::optional<NRApiReply> NRGuacGateway::admit(const NRHttpRequest &request)
{
    const QUrlQuery query(request.url());
    // Recorded before any check; only whether the nr_access cookie is present is kept, never its
    // value.
    record(m_openings, QJsonObject{
        {QStringLiteral("path"), request.url().path(QUrl::FullyEncoded)},
        {QStringLiteral("query"), request.url().query(QUrl::FullyEncoded)},
        {QStringLiteral("cookie"), cookieValue(request, "nr_access").isEmpty() ? QStringLiteral("no") : QStringLiteral("yes")}});

    const auto user = m_accounts.userForAccessToken(cookieValue(request, "nr_access"));
    if (!user)
        return NRApiReply::unauthorized();
    const QString token = query.queryItemValue(QStringLiteral("prepareToken"), QUrl::FullyDecoded);
    const QString deviceId =
        resolveDevice(query.queryItemValue(QStringLiteral("deviceId"), QUrl::FullyDecoded), user->tenantId);
    if (deviceId.isEmpty())
        return NRApiReply::notFound(QStringLiteral("No such device"));
    const auto ticket = m_tickets.constFind(token);
    // A mismatch on any bound field refuses without consuming the ticket; e.g. a token prepared
    // for rdp but opened with protocol vnc gets 403 and stays usable until it expires.
    if (token.isEmpty() || ticket == m_tickets.constEnd() || ticket->expiresAtMs < nowMs() || ticket->userId != user->id
        || ticket->deviceId != deviceId
        || ticket->protocol != query.queryItemValue(QStringLiteral("protocol"), QUrl::FullyDecoded))
        return NRApiReply::forbidden(QStringLiteral("Missing, used or foreign prepare token"));
    const bool asksPerson = ticket->asksPerson;
    // Erased before the person is asked, so a decline or timeout also uses up the token.
    m_tickets.erase(ticket); // single use

    if (asksPerson && !waitForPerson(deviceId))
        return NRApiReply::forbidden(QStringLiteral("The person at the PC declined"));
    // adopt looks the token up here to learn which device the socket belongs to.
    m_admitted.insert(token, deviceId);
    return std::nullopt;
}

bool NRGuacGateway::waitForPerson(const QString &deviceId)
{
    // Lets tests see that an opening is waiting before they send the answer.
    ++m_waitingOpenings;
    waitUntil(this, &NRGuacGateway::personAnswered, [this, deviceId] { return m_personAnswers.contains(deviceId); },
              kPersonWaitMs);
    --m_waitingOpenings;
    // With no answer by kPersonWaitMs, take yields an empty string, which counts as a decline;
    // take also clears the answer so it serves one opening only.
    return m_personAnswers.take(deviceId) == QLatin1String("approve");
}

void NRGuacGateway::adopt(QWebSocket *socket)
{
    // Parented to the gateway and deleted once it disconnects, on every path below.
    socket->setParent(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    const QString token =
        QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("prepareToken"), QUrl::FullyDecoded);
    // take makes each admission good for one socket; a socket whose token was never admitted or
    // was already adopted is aborted.
    const QString deviceId = m_admitted.take(token);
    if (deviceId.isEmpty()) {
        socket->abort();
        return;
    }
    NR_LOG_INFO(QStringLiteral("Gateway tunnel open"), {QStringLiteral("deviceId"), deviceId});
    connect(socket, &QWebSocket::disconnected, this, [this, socket, deviceId] {
        record(m_closes, QJsonObject{{QStringLiteral("deviceId"), deviceId},
                                     {QStringLiteral("code"), int(socket->closeCode())}});
    });
    // Devices without settings play an empty script; every message the player reports is recorded
    // with the device id.
    new NRGuacTunnelPlayer(socket, m_settings.value(deviceId).script, [this, deviceId](const QString &text, bool binary) {
        record(m_messages, QJsonObject{{QStringLiteral("deviceId"), deviceId},
                                      {QStringLiteral("data"), text},
                                      {QStringLiteral("binary"), binary}});
    });
}

void NRGuacGateway::setDeviceSettings(const QString &deviceId, const DeviceSettings &settings)
{
    m_settings.insert(deviceId, settings);
}

void NRGuacGateway::answerPerson(const QString &deviceId, bool approve)
{
    // Stored even when no opening waits, so a later waitForPerson for this device takes it at
    // once.
    m_personAnswers.insert(deviceId, approve ? QStringLiteral("approve") : QStringLiteral("decline"));
    Q_EMIT personAnswered(deviceId);
}

void NRGuacGateway::releasePrepare(const QString &deviceId)
{
    // Unlike answers, a release given before the hold starts is discarded, because prepare clears
    // m_released before it waits.
    m_released.insert(deviceId, true);
    Q_EMIT prepareReleased(deviceId);
}

QJsonObject NRGuacGateway::received() const
{
    // The two counters are live values rather than recordings, so they are filled even with
    // recording off.
    return QJsonObject{{QStringLiteral("prepares"), m_prepares},
                       {QStringLiteral("openings"), m_openings},
                       {QStringLiteral("messages"), m_messages},
                       {QStringLiteral("closes"), m_closes},
                       {QStringLiteral("heldPrepares"), m_heldPrepares},
                       {QStringLiteral("waitingOpenings"), m_waitingOpenings}};
}

} // namespace Norvik::Server
