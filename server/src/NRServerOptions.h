#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace Norvik::Server {

// What the server is told on its command line and in its environment.
struct NRServerOptions
{
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 port = 7701;           // REST and management channel; the relay listens on port + 1
    QString databasePath;          // empty or ":memory:" keeps everything in memory
    QString tlsCertificatePath;
    QString tlsKeyPath;
    QString publicHost;            // host name placed in relay addresses; empty: the request's host
    QString adminEmail;
    QString adminPassword;
    int accessTokenTtlSeconds = 900;
    int refreshTokenTtlSeconds = 30 * 24 * 3600;
    int relayTokenTtlSeconds = 3600;
    QStringList iceServerUrls;
    bool testHooks = false;
    QString updatesDir;            // published agent releases; empty: no update is ever offered
    int deviceActionTimeoutMs = 0; // how long a device action waits for the PC; 0: per action
    // Load and abuse limits; the defaults suit a deployment, tests shorten them.
    int httpRequestTimeoutMs = 10000;   // a request head, then its body, must arrive within this
    int httpIdleTimeoutMs = 60000;      // a connection without a request is closed after this
    int maxConnectionsPerAddress = 64;
    int loginFailureWindowSeconds = 300;
    int passwordIterations = 310000;    // PBKDF2 rounds of each new password hash
    int relayStallTimeoutMs = 30000;    // a relay end above its output cap this long is closed
    int relayHeldTtlMs = 60000;         // messages held for a peer that has not joined
    int relayResumeWindowMs = 60000;    // a running session waits this long for its technician to come back
    qint64 relayHeldBudgetBytes = 256LL * 1024 * 1024;
    int maxWaitingDevices = 10000;      // announced PCs no organisation has yet; past it the oldest go
    // Direct connect and endpoint probes.
    int directTicketTtlSeconds = 120;   // a ticket waits this long for the PC's approval
    int probeWaitMs = 3000;
    bool directPathCheck = true;        // false: the server answers the check as one without it (404)             // per step of a protocol probe (connect, greeting, RDP answer)
    QHash<QString, QList<quint16>> probePorts{
        {QStringLiteral("rdp"), {3389}},
        {QStringLiteral("vnc"), {5900, 5901, 5902, 5903}},
        {QStringLiteral("ssh"), {22}},
        {QStringLiteral("telnet"), {23}},
    };

    bool tlsEnabled() const { return !tlsCertificatePath.isEmpty(); }

    // Fills the options from the arguments (argv[0] first) and the environment.
    // On failure returns false with a message for the operator.
    static bool parse(const QStringList &arguments, NRServerOptions &out, QString &errorText);
    static QString usage();
};

} // namespace Norvik::Server
