/*
 * Two routes that look at hosts before the server dials them. probe-port resolves one host through
 * NRDialTarget, probes ports on its first address with NRHostProbe and reports which protocol
 * answered on each port. bulk-register checks every entry up front and then runs the entries
 * strictly one after another. Each entry goes through resolve, the holder check in
 * NREndpointStore, a probe and a create or update. The route answers once, with every entry's
 * outcome and the totals. Lookups and probes use `owner` as their context object, and replies go
 * out later through the request's Sender.
 */
#include "NREndpointEndpoints.h"

#include "NRApiRouter.h"
#include "NRDialTarget.h"
#include "NREndpointStore.h"
#include "NRHostProbe.h"
#include "NRServerContext.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonArray>

#include <memory>

namespace Norvik::Server {

namespace {

// Upper bound on the entries in one bulk-register request.
constexpr int kMaxBulkDevices = 100;
// This order decides the output order and which protocol's ports are matched first; the names also
// form the "<p>Enabled" and "<p>Port" keys.
const QStringList kProtocols{QStringLiteral("rdp"), QStringLiteral("vnc"), QStringLiteral("ssh"), QStringLiteral("telnet")};

// Every configured port, in protocol order.
QList<quint16> allProbePorts(const NRServerOptions &options)
{
    QList<quint16> ports;
    // Protocols without configured ports add nothing, and a port configured for two protocols
    // appears twice.
    for (const QString &protocol : kProtocols)
        ports += options.probePorts.value(protocol);
    return ports;
}

// One entry of a bulk registration as checked.
struct Entry
{
    QString host;
    QString displayName;
    QHash<QString, QList<quint16>> candidates; // enabled protocol -> ports to try
};

bool readEntry(const NRServerOptions &options, const QJsonValue &value, Entry &entry, QString &why)
{
    const QJsonObject o = value.toObject();
    // Each failure sets `why` and returns false through the comma operator; the first failing
    // field is the one reported.
    if (!value.isObject())
        return why = QStringLiteral("each device must be an object"), false;
    // The host is trimmed before the shape check, and the trimmed text is what gets stored and
    // probed.
    entry.host = o.value(QStringLiteral("host")).toString().trimmed();
    if (!o.value(QStringLiteral("host")).isString() || !NRDialTarget::isWellFormedHost(entry.host))
        return why = QStringLiteral("\"host\" must be a host name or address"), false;
    const QJsonValue name = o.value(QStringLiteral("displayName"));
    // An absent or null name is accepted; the 200-character bound applies before trimming.
    if (!name.isUndefined() && !name.isNull() && (!name.isString() || name.toString().size() > 200))
        return why = QStringLiteral("\"displayName\" must be a text of at most 200 characters"), false;
    entry.displayName = name.toString().trimmed();
    for (const QString &protocol : kProtocols) {
        const QJsonValue flag = o.value(protocol + QStringLiteral("Enabled"));
        const QJsonValue port = o.value(protocol + QStringLiteral("Port"));
        if (!flag.isUndefined() && !flag.isBool())
            return why = QStringLiteral("\"%1Enabled\" must be true or false").arg(protocol), false;
        // The comparison with toInt rejects fractions such as 3389.5; a port is checked even when
        // its protocol is off.
        if (!port.isUndefined() && (!port.isDouble() || port.toDouble() != port.toInt() || port.toInt() < 1 || port.toInt() > 65535))
            return why = QStringLiteral("\"%1Port\" must be a port number").arg(protocol), false;
        if (!flag.toBool(false))
            continue;
        // An explicit port replaces the configured ones: {"rdpEnabled": true} tries every
        // configured rdp port, while adding "rdpPort": 3390 tries only 3390.
        entry.candidates.insert(protocol, port.isUndefined() ? options.probePorts.value(protocol)
                                                             : QList<quint16>{quint16(port.toInt())});
    }
    return true;
}

struct Outcome
{
    QJsonObject device;
    int created = 0;
    int updated = 0;
    int skipped = 0;
};

Outcome skippedOutcome(const QString &host, const QString &reason, const QJsonArray &sharedWith = {})
{
    QJsonObject device{{QStringLiteral("host"), host}, {QStringLiteral("status"), QStringLiteral("skipped")},
                       {QStringLiteral("protocols"), QJsonArray()}, {QStringLiteral("reason"), reason}};
    if (!sharedWith.isEmpty())
        device.insert(QStringLiteral("sharedWith"), sharedWith);
    // A skipped entry counts once in the totals and lists no protocols.
    return {device, 0, 0, 1};
}

// Registers one entry; `done` gets its outcome.
void registerOne(NRServerContext &ctx, NREndpointStore &store, QObject *owner, const QString &tenantId,
                 const Entry &entry, std::function<void(const Outcome &)> done)
{
    NRDialTarget::resolve(entry.host, owner, [&ctx, &store, owner, tenantId, entry, done](NRDialTarget::Verdict verdict,
                                                                                         const QList<QHostAddress> &addresses) {
        if (verdict == NRDialTarget::Verdict::NotAllowed) {
            done(skippedOutcome(entry.host, QStringLiteral("not-allowed")));
            return;
        }
        // Every entry passed isWellFormedHost in readEntry, so a failed lookup is what normally
        // lands here as "unresolved".
        if (verdict != NRDialTarget::Verdict::Allowed) {
            done(skippedOutcome(entry.host, QStringLiteral("unresolved")));
            return;
        }
        QStringList addressTexts;
        for (const QHostAddress &a : addresses)
            addressTexts.append(a.toString());
        // devicesAt gets the tenant, the host name and every resolved address; entries run one at
        // a time, so an endpoint created by an earlier entry of this request is already stored.
        const auto holders = store.devicesAt(tenantId, entry.host, addressTexts);
        // Two or more holders leave no single device to update, so the entry is skipped and the
        // holders are listed.
        if (holders.size() >= 2) {
            QJsonArray shared;
            for (const auto &h : holders)
                shared.append(QJsonObject{{QStringLiteral("id"), h.id}, {QStringLiteral("name"), h.name}});
            done(skippedOutcome(entry.host, QStringLiteral("address-shared"), shared));
            return;
        }
        QList<quint16> ports;
        // The probe gets every candidate port of every enabled protocol in one run.
        for (const auto &list : entry.candidates)
            ports += list;
        // A single holder that is an endpoint is updated in place; a single holder that is not an
        // endpoint still leads to a new endpoint.
        const QString existing = holders.size() == 1 && holders.first().isEndpoint ? holders.first().id : QString();
        // Only the first resolved address is probed and stored.
        NRHostProbe::run(addresses.first(), ports, ctx.options.probeWaitMs, owner,
                         [&store, tenantId, entry, existing, address = addressTexts.first(), done](
                             const QHash<quint16, QString> &found) {
            NREndpointStore::Endpoint endpoint;
            endpoint.host = entry.host;
            endpoint.address = address;
            QJsonArray protocols;
            // Per protocol, the first candidate port whose answer is that protocol wins, and a
            // port answering some other protocol does not count. If rdp lists 3389 and 3390 and
            // both answer rdp, 3389 is kept.
            for (const QString &protocol : kProtocols) {
                for (quint16 port : entry.candidates.value(protocol)) {
                    if (found.value(port) == protocol && !endpoint.ports.contains(protocol)) {
                        endpoint.ports.insert(protocol, port);
                        protocols.append(protocol);
                    }
                }
            }
            // Enabled protocols that all stay silent leave nothing to store.
            if (protocols.isEmpty()) {
                done(skippedOutcome(entry.host, QStringLiteral("no-protocol")));
                return;
            }
            endpoint.name = entry.displayName;
            QString id = existing;
            bool ok = false;
            if (existing.isEmpty()) {
                // create signals failure with an empty id and update with false; both become a
                // "failed" skip.
                id = store.create(tenantId, endpoint);
                ok = !id.isEmpty();
            } else {
                ok = store.update(existing, endpoint);
            }
            if (!ok) {
                done(skippedOutcome(entry.host, QStringLiteral("failed")));
                return;
            }
            QJsonObject device{{QStringLiteral("host"), entry.host},
                               {QStringLiteral("deviceId"), id},
                               {QStringLiteral("status"), existing.isEmpty() ? QStringLiteral("created") : QStringLiteral("updated")},
                               {QStringLiteral("protocols"), protocols}};
            QJsonObject portObject;
            for (auto it = endpoint.ports.begin(); it != endpoint.ports.end(); ++it)
                portObject.insert(it.key(), it.value());
            device.insert(QStringLiteral("ports"), portObject);
            // For each outcome, exactly one of the three totals is 1.
            done(existing.isEmpty() ? Outcome{device, 1, 0, 0} : Outcome{device, 0, 1, 0});
        });
    });
}

} // namespace

void NREndpointEndpoints::install(NRApiRouter &router, NRServerContext &ctx, NREndpointStore &store, QObject *owner)
{
    using M = QHttpServerRequest::Method;

    // {"host", "ports": [...]}: which protocols answer on the host; an empty
    // or missing list probes the configured ports of every protocol.
    router.add(M::Post, QStringLiteral("/devices/probe-port"), [&ctx, owner](NRApiRequest &req) {
        NRApiReply failure;
        const auto user = ctx.technician(req, failure);
        if (!user)
            return failure;
        // Probing needs the same right as opening sessions.
        if (!user->canHandleSessions())
            return NRApiReply::forbidden(QStringLiteral("This account may not probe hosts"));
        const auto body = req.jsonBody(failure);
        QString host;
        if (!body || !NRServerContext::readString(*body, QStringLiteral("host"), host, failure, true))
            return failure;
        host = host.trimmed();
        if (!NRDialTarget::isWellFormedHost(host))
            return NRApiReply::badRequest(QStringLiteral("\"host\" must be a host name or address"));
        QList<quint16> ports;
        const QJsonValue portsValue = body->value(QStringLiteral("ports"));
        // Absent or null means no list; the 32-entry bound is checked before any element.
        if (!portsValue.isUndefined() && !portsValue.isNull() && (!portsValue.isArray() || portsValue.toArray().size() > 32))
            return NRApiReply::badRequest(QStringLiteral("\"ports\" must be a list of at most 32 port numbers"));
        for (const QJsonValue &v : portsValue.toArray()) {
            if (!v.isDouble() || v.toDouble() != v.toInt() || v.toInt() < 1 || v.toInt() > 65535)
                return NRApiReply::badRequest(QStringLiteral("\"ports\" must hold port numbers"));
            ports.append(quint16(v.toInt()));
        }
        // An empty list, whether given or left out, falls back to every configured port.
        if (ports.isEmpty())
            ports = allProbePorts(ctx.options);
        return NRApiReply::later([&ctx, owner, host, ports](NRApiReply::Sender send) {
            NRDialTarget::resolve(host, owner, [&ctx, owner, host, ports, send](NRDialTarget::Verdict verdict,
                                                                                 const QList<QHostAddress> &addresses) {
                // The host passed isWellFormedHost above, so only a refused address or a failed
                // lookup can stop the probe here.
                if (verdict == NRDialTarget::Verdict::NotAllowed) {
                    send(NRApiReply::error(403, QStringLiteral("DIAL_TARGET_NOT_ALLOWED"),
                                           QStringLiteral("The server does not connect to this address")));
                    return;
                }
                if (verdict != NRDialTarget::Verdict::Allowed) {
                    send(NRApiReply::badRequest(QStringLiteral("The host name does not resolve")));
                    return;
                }
                const QHostAddress address = addresses.first();
                NRHostProbe::run(address, ports, ctx.options.probeWaitMs, owner,
                                 [host, address, ports, send](const QHash<quint16, QString> &found) {
                    QJsonObject protocols, detected;
                    QJsonArray answers;
                    // Every known protocol appears in `protocols`, true only when some port
                    // answered with it.
                    for (const QString &protocol : kProtocols)
                        protocols.insert(protocol, false);
                    // answers follows the request's port order, one entry per port with its
                    // protocol or null, and detected keeps the first port per protocol. Ports [22,
                    // 2222] both answering ssh give detected ssh port 22 and two answers.
                    for (quint16 port : ports) {
                        const QString protocol = found.value(port);
                        answers.append(QJsonObject{{QStringLiteral("port"), port},
                                                   {QStringLiteral("protocol"), protocol.isEmpty() ? QJsonValue() : QJsonValue(protocol)}});
                        if (protocol.isEmpty() || detected.contains(protocol))
                            continue;
                        protocols.insert(protocol, true);
                        detected.insert(protocol, QJsonObject{{QStringLiteral("port"), port}});
                    }
                    NR_LOG_INFO(QStringLiteral("Host probed"), {QStringLiteral("host"), host},
                                {QStringLiteral("found"), detected.size()});
                    send(NRApiReply::ok(QJsonObject{{QStringLiteral("host"), host},
                                                    {QStringLiteral("address"), address.toString()},
                                                    {QStringLiteral("protocols"), protocols},
                                                    {QStringLiteral("detected"), detected},
                                                    {QStringLiteral("ports"), answers}}));
                });
            });
        });
    });

    // {"devices": [{"host", "displayName"?, "<p>Enabled", "<p>Port"?}]}: each
    // host becomes (or updates) an endpoint with the enabled protocols that
    // answer; a host where nothing answers, that is refused, or whose address
    // several devices share is skipped with its reason.
    router.add(M::Post, QStringLiteral("/devices/bulk-register"), [&ctx, &store, owner](NRApiRequest &req) {
        NRApiReply failure;
        // Bulk registration is for administrators only, and the endpoints go to their tenant.
        const auto user = ctx.administrator(req, failure);
        if (!user)
            return failure;
        const auto body = req.jsonBody(failure);
        if (!body)
            return failure;
        const QJsonValue list = body->value(QStringLiteral("devices"));
        if (!list.isArray() || list.toArray().isEmpty() || list.toArray().size() > kMaxBulkDevices)
            return NRApiReply::badRequest(QStringLiteral("\"devices\" must be a list of 1 to %1 devices").arg(kMaxBulkDevices));
        QList<Entry> entries;
        // Any bad entry rejects the whole request with 400 before a single host is resolved or
        // probed.
        for (const QJsonValue &v : list.toArray()) {
            Entry entry;
            QString why;
            if (!readEntry(ctx.options, v, entry, why))
                return NRApiReply::badRequest(why);
            if (entry.candidates.isEmpty())
                return NRApiReply::badRequest(QStringLiteral("each device needs at least one protocol turned on"));
            entries.append(entry);
        }
        const QString tenantId = user->tenantId;
        return NRApiReply::later([&ctx, &store, owner, tenantId, entries](NRApiReply::Sender send) {
            // One host after the other, so that two entries for one address
            // see each other.
            struct Run
            {
                QList<Entry> entries;
                QJsonArray devices;
                int created = 0, updated = 0, skipped = 0;
                std::function<void()> next;
            };
            // Run is shared between the step function and each pending callback; next holds only a
            // weak pointer, so Run does not own itself through its own member.
            auto run = std::make_shared<Run>();
            run->entries = entries;
            std::weak_ptr<Run> weak = run;
            run->next = [&ctx, &store, owner, tenantId, weak, send] {
                auto self = weak.lock();
                if (!self)
                    return;
                // All entries have answered: one reply with the totals and the per-host outcomes
                // in request order.
                if (self->devices.size() == self->entries.size()) {
                    send(NRApiReply::ok(QJsonObject{{QStringLiteral("created"), self->created},
                                                    {QStringLiteral("updated"), self->updated},
                                                    {QStringLiteral("skipped"), self->skipped},
                                                    {QStringLiteral("devices"), self->devices}}));
                    // Clearing next releases the step function and the sender it captured once the
                    // reply is out.
                    self->next = nullptr;
                    return;
                }
                // The entry to register sits at index devices.size(), since each outcome appends
                // exactly one device; the callback's strong `self` keeps Run alive while that
                // entry is in progress.
                registerOne(ctx, store, owner, tenantId, self->entries.at(self->devices.size()),
                            [self](const Outcome &outcome) {
                                self->devices.append(outcome.device);
                                self->created += outcome.created;
                                self->updated += outcome.updated;
                                self->skipped += outcome.skipped;
                                if (self->next)
                                    self->next();
                            });
            };
            // The first step; the local `run` may go out of scope afterwards, because the pending
            // callback holds its own reference.
            run->next();
        });
    });
}

} // namespace Norvik::Server
