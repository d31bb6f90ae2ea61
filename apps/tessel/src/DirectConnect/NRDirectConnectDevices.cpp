/*
 * Adds devices from the console through three REST calls: a claim by Connection ID, a port probe
 * of a host, and a registration of that host as an endpoint. Each public method validates its
 * input synchronously and returns after setError on bad input; otherwise it clears the error,
 * turns loading on and posts. Each reply handler turns loading off first and then either sets a
 * failure text or emits a result signal. probeHost and bulkRegister share m_detectedPorts: a probe
 * stores the detected ports under hostKey of the trimmed host, and a later registration of the
 * same host reads them back into its entry.
 */
#include "DirectConnect/NRDirectConnect.h"

#include "Norvik/Core/NRConnectionId.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Shared/NRBulkRegister.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

using Norvik::Network::NRRestResponse;
using Norvik::Tessel::BulkRegisterEntry;
using Norvik::Tessel::BulkRegisterResult;
namespace NRConnectionId = Norvik::Core::NRConnectionId;

// Adding devices from the console: the claim of an announced PC, the probe of
// an agentless host and its registration as an endpoint.

namespace Norvik::Hub {

namespace {

// Reads detected.<protocol>.port, giving 0 when the protocol is missing, is not an object or has
// no integer port; {"rdp":{"port":4000}} gives 4000 for "rdp" and 0 for "vnc".
int detectedPort(const QJsonObject &detected, const char *protocol)
{
    return detected.value(QLatin1String(protocol)).toObject().value(QStringLiteral("port")).toInt(0);
}

} // namespace

void NRDirectConnect::registerDevice(const QString &connectionId)
{
    // The normalized form is the one validated, sent and logged, so any input that normalize maps
    // to a valid ID is accepted.
    const QString id = NRConnectionId::normalize(connectionId);
    if (!NRConnectionId::isValid(id)) {
        // Returns before any request, so loading is never turned on for invalid input.
        setError(text("Enter the 9-character Connection ID."));
        return;
    }
    clearError();
    setLoading(true);
    NR_LOG_INFO(QStringLiteral("Register device attempt"), {QStringLiteral("connectionId"), id});
    m_restClient->post(QStringLiteral("/devices/claim"), QJsonObject{{QStringLiteral("connectionId"), id}})
        .then(this, [this, id](const NRRestResponse &reply) {
            setLoading(false);
            if (!reply.succeeded()) {
                setError(claimFailureText(reply));
                return;
            }
            // The payload sits in a nested "data" object; missing fields read as an empty deviceId
            // and isNew false, and the signal is still emitted.
            const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
            const QString deviceId = data.value(QStringLiteral("deviceId")).toString();
            const bool isNew = data.value(QStringLiteral("isNew")).toBool(false);
            NR_LOG_INFO(QStringLiteral("Device registered"), {QStringLiteral("connectionId"), id},
                        {QStringLiteral("deviceId"), deviceId}, {QStringLiteral("isNew"), isNew});
            // The signal carries the formatted form of the ID for display, while the request used
            // the normalized form.
            Q_EMIT deviceRegistered(deviceId, NRConnectionId::format(id));
        });
}

void NRDirectConnect::probeHost(const QString &host)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Enter a host.")));
        return;
    }
    clearError();
    setLoading(true);
    NR_LOG_INFO(QStringLiteral("Probe host"), {QStringLiteral("host"), trimmed});
    // The request always sends an empty "ports" list alongside the trimmed host.
    m_restClient
        ->post(QStringLiteral("/devices/probe-port"),
               QJsonObject{{QStringLiteral("host"), trimmed}, {QStringLiteral("ports"), QJsonArray()}})
        .then(this, [this, trimmed](const NRRestResponse &reply) {
            setLoading(false);
            if (!reply.succeeded()) {
                setError(probeFailureText(reply));
                return;
            }
            const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
            const QJsonObject detected = data.value(QStringLiteral("detected")).toObject();
            DetectedPorts ports;
            ports.rdp = detectedPort(detected, "rdp");
            ports.vnc = detectedPort(detected, "vnc");
            ports.ssh = detectedPort(detected, "ssh");
            ports.telnet = detectedPort(detected, "telnet");
            // A successful probe replaces any earlier entry for the same host key, so only the
            // latest probe counts; a failed probe leaves an earlier entry in place.
            m_detectedPorts.insert(hostKey(trimmed), ports);
            const QJsonObject protocols = data.value(QStringLiteral("protocols")).toObject();
            // The signal carries the server's "protocols" flags, read apart from the detected
            // ports; a missing flag reads as false.
            const auto answers = [&protocols](const char *name) { return protocols.value(QLatin1String(name)).toBool(false); };
            Q_EMIT probeResult(trimmed, answers("rdp"), answers("vnc"), answers("ssh"), answers("telnet"));
        });
}

void NRDirectConnect::bulkRegister(const QString &host, const QString &displayName, bool rdpEnabled, bool vncEnabled,
                                   bool sshEnabled, bool telnetEnabled)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Enter a host.")));
        return;
    }
    // All four switches off returns here with no request sent.
    if (!rdpEnabled && !vncEnabled && !sshEnabled && !telnetEnabled) {
        setError(text(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Turn on at least one protocol.")));
        return;
    }
    clearError();
    setLoading(true);
    NR_LOG_INFO(QStringLiteral("Bulk register"), {QStringLiteral("host"), trimmed}, {QStringLiteral("rdp"), rdpEnabled},
                {QStringLiteral("vnc"), vncEnabled}, {QStringLiteral("ssh"), sshEnabled},
                {QStringLiteral("telnet"), telnetEnabled});
    // Only what was probed on this very host; a probe of another host lends nothing.
    const DetectedPorts ports = m_detectedPorts.value(hostKey(trimmed));
    // For a host never probed, value() yields a default-constructed DetectedPorts, and its ports
    // are what this entry sends.
    BulkRegisterEntry entry;
    entry.host = trimmed;
    entry.displayName = displayName;
    entry.rdpEnabled = rdpEnabled;
    // Ports are filled for every protocol, including disabled ones; the enabled flag beside each
    // one says which to use.
    entry.rdpPort = ports.rdp;
    entry.vncEnabled = vncEnabled;
    entry.vncPort = ports.vnc;
    entry.sshEnabled = sshEnabled;
    entry.sshPort = ports.ssh;
    entry.telnetEnabled = telnetEnabled;
    entry.telnetPort = ports.telnet;
    m_restClient->post(QStringLiteral("/devices/bulk-register"), Norvik::Tessel::bulkRegisterBody(entry))
        .then(this, [this, trimmed](const NRRestResponse &reply) {
            setLoading(false);
            if (!reply.succeeded()) {
                setError(bulkRegisterFailureText(reply));
                return;
            }
            // Counts are parsed by the shared bulk-register helper, and the skip text is built
            // from the server's reason together with the host captured when the request was made.
            const BulkRegisterResult result = Norvik::Tessel::parseBulkRegisterResult(reply.data);
            NR_LOG_INFO(QStringLiteral("Bulk register result"), {QStringLiteral("created"), result.created},
                        {QStringLiteral("updated"), result.updated}, {QStringLiteral("skipped"), result.skipped});
            Q_EMIT bulkRegisterDone(result.created, result.updated, result.skipped,
                                    Norvik::Tessel::bulkRegisterSkipMessage(result.reason, trimmed), result.sharedWith);
        });
}

} // namespace Norvik::Hub
