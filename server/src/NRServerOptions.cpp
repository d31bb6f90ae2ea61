/*
 * Turns the server's command line, plus two environment variables, into an NRServerOptions value,
 * or into a message for the operator when something is wrong. Both usage and parse build their
 * parser from optionList, so the help text and the parser see the same option table. Options read
 * only when set keep the caller's values, but the paths, the public host, the ICE list, the admin
 * credentials and the two switches are always overwritten, with empty or false when absent. Each
 * check returns at the first bad value, so on failure out may already hold some new values.
 */
#include "NRServerOptions.h"

#include <QCommandLineParser>
#include <QProcessEnvironment>

namespace Norvik::Server {

namespace {

// Entries with a third string take a value; enable-test-hooks and without-direct-path-check have
// none and are read only by whether they are present.
QList<QCommandLineOption> optionList()
{
    return {
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address")},
        {QStringLiteral("port"), QStringLiteral("REST port; the relay uses port + 1 (default 7701)."), QStringLiteral("port")},
        {QStringLiteral("database"), QStringLiteral("SQLite database file; in memory when absent or \":memory:\"."), QStringLiteral("path")},
        {QStringLiteral("tls-cert"), QStringLiteral("PEM certificate; enables https and wss."), QStringLiteral("path")},
        {QStringLiteral("tls-key"), QStringLiteral("PEM private key of the certificate."), QStringLiteral("path")},
        {QStringLiteral("public-host"), QStringLiteral("Host name placed in relay addresses."), QStringLiteral("host")},
        {QStringLiteral("admin-email"), QStringLiteral("First administrator's e-mail (or NR_ADMIN_EMAIL)."), QStringLiteral("email")},
        {QStringLiteral("admin-password"), QStringLiteral("First administrator's password (or NR_ADMIN_PASSWORD)."), QStringLiteral("password")},
        {QStringLiteral("access-token-ttl"), QStringLiteral("Access token lifetime in seconds (default 900)."), QStringLiteral("seconds")},
        {QStringLiteral("refresh-token-ttl"), QStringLiteral("Refresh token lifetime in seconds (default 30 days)."), QStringLiteral("seconds")},
        {QStringLiteral("relay-token-ttl"), QStringLiteral("Relay token lifetime in seconds (default 3600)."), QStringLiteral("seconds")},
        {QStringLiteral("ice-server"), QStringLiteral("STUN/TURN URL handed out as ICE server (repeatable)."), QStringLiteral("url")},
        {QStringLiteral("enable-test-hooks"), QStringLiteral("Enables the administrator-only test endpoints.")},
        {QStringLiteral("updates-dir"), QStringLiteral("Folder of published agent releases (signed elsewhere)."), QStringLiteral("path")},
        {QStringLiteral("device-action-timeout"), QStringLiteral("Milliseconds a device action waits for the PC (default: per action)."), QStringLiteral("ms")},
        {QStringLiteral("http-request-timeout"), QStringLiteral("Milliseconds for a request head, and then its body, to arrive (default 10000)."), QStringLiteral("ms")},
        {QStringLiteral("http-idle-timeout"), QStringLiteral("Milliseconds an HTTP connection may stay without a request (default 60000)."), QStringLiteral("ms")},
        {QStringLiteral("max-connections-per-address"), QStringLiteral("Open HTTP connections allowed per client address (default 64)."), QStringLiteral("count")},
        {QStringLiteral("login-failure-window"), QStringLiteral("Seconds over which failed sign-ins are counted (default 300)."), QStringLiteral("seconds")},
        {QStringLiteral("password-iterations"), QStringLiteral("PBKDF2 iterations of each new password hash (default 310000, at least 1000; lower only for test runs)."), QStringLiteral("count")},
        {QStringLiteral("relay-stall-timeout"), QStringLiteral("Milliseconds a relay end may stay behind its output cap before it is closed (default 30000)."), QStringLiteral("ms")},
        {QStringLiteral("relay-held-ttl"), QStringLiteral("Milliseconds a message is held for a peer that has not joined (default 60000)."), QStringLiteral("ms")},
        {QStringLiteral("relay-resume-window"), QStringLiteral("Milliseconds a running session waits for its technician to rejoin the relay before it is ended (default 60000)."), QStringLiteral("ms")},
        {QStringLiteral("relay-held-budget"), QStringLiteral("MiB the relay holds for all peers that have not joined (default 256)."), QStringLiteral("MiB")},
        {QStringLiteral("max-waiting-devices"), QStringLiteral("Announced PCs that no organisation has yet kept at most; past it the oldest are forgotten (default 10000)."), QStringLiteral("count")},
        {QStringLiteral("direct-ticket-ttl"), QStringLiteral("Seconds a direct-connect ticket waits for the PC's approval (default 120)."), QStringLiteral("seconds")},
        {QStringLiteral("probe-wait"), QStringLiteral("Milliseconds each step of a protocol probe may take (default 3000)."), QStringLiteral("ms")},
        {QStringLiteral("without-direct-path-check"), QStringLiteral("Answers the direct-path check as an older server without it (404).")},
        {QStringLiteral("probe-port"), QStringLiteral("Ports probed for a protocol, e.g. vnc=5900,5901 (repeatable; defaults rdp=3389, vnc=5900-5903, ssh=22, telnet=23)."), QStringLiteral("protocol=ports")},
    };
}

// Accepts only a strictly positive int: text that is not a number, that overflows int, or that is
// zero or negative fails and leaves out unchanged, so the caller's default survives. For example,
// "0" and "-5" fail, and "900" sets out to 900.
bool positiveInt(const QString &text, int &out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v <= 0)
        return false;
    out = v;
    return true;
}

} // namespace

// Builds a separate parser from the same table plus the standard help option and returns its
// formatted text; no arguments are parsed.
QString NRServerOptions::usage()
{
    QCommandLineParser parser;
    parser.addOptions(optionList());
    parser.addHelpOption();
    return parser.helpText();
}

bool NRServerOptions::parse(const QStringList &arguments, NRServerOptions &out, QString &errorText)
{
    QCommandLineParser parser;
    parser.addOptions(optionList());
    // QCommandLineParser::parse treats the first argument as the program name and fails on an
    // unknown option or a missing value, giving its own message.
    if (!parser.parse(arguments)) {
        errorText = parser.errorText();
        return false;
    }
    const auto env = QProcessEnvironment::systemEnvironment();

    if (parser.isSet(QStringLiteral("listen")))
        out.listenAddress = parser.value(QStringLiteral("listen"));
    // The relay takes port + 1, so the highest accepted value is 65534, which puts the relay on
    // 65535.
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const uint p = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || p == 0 || p >= 65535) {
            errorText = QStringLiteral("--port needs a number from 1 to 65534");
            return false;
        }
        out.port = static_cast<quint16>(p);
    }
    out.databasePath = parser.value(QStringLiteral("database"));
    out.tlsCertificatePath = parser.value(QStringLiteral("tls-cert"));
    out.tlsKeyPath = parser.value(QStringLiteral("tls-key"));
    // One TLS file without the other is refused; giving neither keeps TLS off, since tlsEnabled
    // looks only at the certificate path.
    if (out.tlsCertificatePath.isEmpty() != out.tlsKeyPath.isEmpty()) {
        errorText = QStringLiteral("--tls-cert and --tls-key go together");
        return false;
    }
    out.publicHost = parser.value(QStringLiteral("public-host"));
    // An explicit option wins even when its value is empty; the environment variable is read only
    // when the option is absent, and is empty when it is unset too.
    out.adminEmail = parser.isSet(QStringLiteral("admin-email")) ? parser.value(QStringLiteral("admin-email"))
                                                                  : env.value(QStringLiteral("NR_ADMIN_EMAIL"));
    out.adminPassword = parser.isSet(QStringLiteral("admin-password")) ? parser.value(QStringLiteral("admin-password"))
                                                                        : env.value(QStringLiteral("NR_ADMIN_PASSWORD"));
    const struct { const char *name; int *target; } ttls[] = {
        {"access-token-ttl", &out.accessTokenTtlSeconds},
        {"refresh-token-ttl", &out.refreshTokenTtlSeconds},
        {"relay-token-ttl", &out.relayTokenTtlSeconds},
    };
    for (const auto &t : ttls) {
        const QString name = QString::fromLatin1(t.name);
        if (parser.isSet(name) && !positiveInt(parser.value(name), *t.target)) {
            errorText = QStringLiteral("--%1 needs a positive number of seconds").arg(name);
            return false;
        }
    }
    // The budget is given in MiB but held in bytes, so it goes to MiB, may be overwritten by the
    // loop, and is converted back afterwards: the default 268435456 bytes starts as 256, and
    // --relay-held-budget 64 ends as 67108864. The qint64 multiply keeps 2048 MiB and above from
    // overflowing int.
    int heldBudgetMiB = int(out.relayHeldBudgetBytes / (1024 * 1024));
    const struct { const char *name; int *target; } limits[] = {
        {"http-request-timeout", &out.httpRequestTimeoutMs},
        {"http-idle-timeout", &out.httpIdleTimeoutMs},
        {"max-connections-per-address", &out.maxConnectionsPerAddress},
        {"login-failure-window", &out.loginFailureWindowSeconds},
        {"password-iterations", &out.passwordIterations},
        {"relay-stall-timeout", &out.relayStallTimeoutMs},
        {"relay-held-ttl", &out.relayHeldTtlMs},
        {"relay-resume-window", &out.relayResumeWindowMs},
        {"relay-held-budget", &heldBudgetMiB},
        {"max-waiting-devices", &out.maxWaitingDevices},
    };
    for (const auto &l : limits) {
        const QString name = QString::fromLatin1(l.name);
        if (parser.isSet(name) && !positiveInt(parser.value(name), *l.target)) {
            errorText = QStringLiteral("--%1 needs a positive number").arg(name);
            return false;
        }
    }
    out.relayHeldBudgetBytes = qint64(heldBudgetMiB) * 1024 * 1024;
    // positiveInt accepts any value from 1, so the floor of 1000 is checked here; it also applies
    // when the option is absent and the caller's value is used.
    if (out.passwordIterations < 1000) {
        errorText = QStringLiteral("--password-iterations needs at least 1000");
        return false;
    }
    // One loop serves both options; the target is chosen by name, probe-wait to probeWaitMs and
    // direct-ticket-ttl to directTicketTtlSeconds.
    for (const char *name : {"direct-ticket-ttl", "probe-wait"}) {
        const QString option = QString::fromLatin1(name);
        int *target = option == QLatin1String("probe-wait") ? &out.probeWaitMs : &out.directTicketTtlSeconds;
        if (parser.isSet(option) && !positiveInt(parser.value(option), *target)) {
            errorText = QStringLiteral("--%1 needs a positive number").arg(option);
            return false;
        }
    }
    // Each --probe-port replaces the whole list for one protocol, and a later spec for the same
    // protocol replaces an earlier one. "vnc=5900,5901" sets vnc to {5900, 5901}; empty pieces, as
    // in "ssh=22,,2222", are dropped by the split.
    for (const QString &spec : parser.values(QStringLiteral("probe-port"))) {
        const QString protocol = spec.section(QLatin1Char('='), 0, 0).trimmed();
        const QStringList texts = spec.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        QList<quint16> ports;
        for (const QString &text : texts) {
            int port = 0;
            if (positiveInt(text.trimmed(), port) && port <= 65535)
                ports.append(quint16(port));
        }
        // Refused when the protocol is not already a key of probePorts, when no port is left, or
        // when any piece was rejected: "vnc=5900,abc" gives one port from two pieces, while "vnc="
        // or a spec without "=" gives none.
        if (!out.probePorts.contains(protocol) || ports.isEmpty() || ports.size() != texts.size()) {
            errorText = QStringLiteral("--probe-port needs rdp, vnc, ssh or telnet, \"=\" and port numbers");
            return false;
        }
        out.probePorts.insert(protocol, ports);
    }
    out.iceServerUrls = parser.values(QStringLiteral("ice-server"));
    out.testHooks = parser.isSet(QStringLiteral("enable-test-hooks"));
    out.directPathCheck = !parser.isSet(QStringLiteral("without-direct-path-check"));
    out.updatesDir = parser.value(QStringLiteral("updates-dir"));
    // Checked only when given; otherwise the caller's value stays, 0 by default, which leaves each
    // action its own wait.
    if (parser.isSet(QStringLiteral("device-action-timeout"))
        && !positiveInt(parser.value(QStringLiteral("device-action-timeout")), out.deviceActionTimeoutMs)) {
        errorText = QStringLiteral("--device-action-timeout needs a positive number of milliseconds");
        return false;
    }
    return true;
}

} // namespace Norvik::Server
