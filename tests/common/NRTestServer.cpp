/*
 * Launches the reference server binary from the build tree as a child process on a pair of
 * loopback ports (the API on p, the relay on p + 1), waits until its output says it listens, and
 * tears it down again. start() tries up to five port pairs through startOnce(), which stops any
 * earlier run, builds the command line from the Options and passes the administrator's credentials
 * through the environment. The REST helpers each run one blocking request on a private event loop:
 * post and get go through request, and the sign-in, device and session helpers read the reply's
 * "data" object. The server's output builds up in m_output through startOnce, stop and output(),
 * so a failed start can still be reported.
 */
#include "NRTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

#ifndef NR_BINARY_DIR
#error "NR_BINARY_DIR must name the build directory"
#endif

namespace {

// A port p such that p and p + 1 are both free right now.
quint16 freePortPair()
{
    // The two listeners only probe and both close at the end of each iteration, so another process
    // can still take the ports before the server binds them; start() covers that by trying again
    // with a new pair.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0))
            continue;
        const quint16 p = first.serverPort();
        // Skipping 65534 and up keeps p + 1 at or below 65534.
        if (p >= 65534)
            continue;
        QTcpServer second;
        if (second.listen(QHostAddress::LocalHost, p + 1))
            return p;
    }
    // 0 means no pair was found in 50 tries; start() counts it as a failed attempt.
    return 0;
}

} // namespace

NRTestServer::NRTestServer()
{
    // A new random password for each instance: a 64-bit random number in base 36 plus a fixed
    // suffix. It reaches the server only through NR_ADMIN_PASSWORD in startOnce.
    m_adminPassword = QString::number(QRandomGenerator::system()->generate64(), 36) + QStringLiteral("-Pw");
}

NRTestServer::~NRTestServer()
{
    stop();
}

bool NRTestServer::start()
{
    return start(Options{});
}

bool NRTestServer::start(const Options &options)
{
    m_options = options;
    // Each attempt probes a new pair. After five failures output() holds only the last attempt's
    // output, because startOnce clears m_output.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freePortPair();
        if (port && startOnce(port))
            return true;
    }
    return false;
}

bool NRTestServer::startOnce(quint16 port)
{
    // stop() appends the earlier run's remaining output, so clearing comes after it and m_output
    // holds this attempt alone.
    stop();
    m_output.clear();
    // A new run knows none of the last run's tokens.
    m_reusedAdminToken.clear();
    QStringList args{QStringLiteral("--port"), QString::number(port)};
    if (!m_options.databasePath.isEmpty())
        args << QStringLiteral("--database") << m_options.databasePath;
    if (!m_options.certificatePath.isEmpty())
        args << QStringLiteral("--tls-cert") << m_options.certificatePath << QStringLiteral("--tls-key") << m_options.keyPath;
    if (m_options.testHooks)
        args << QStringLiteral("--enable-test-hooks");
    // The caller's extra arguments come last. The defaults below are added only when the list has
    // no element exactly equal to the option's name.
    args << m_options.extraArguments;
    // Each hash takes seconds in a sanitizer build (the key derivation's
    // allocations all go through the checked allocator): tests sign in
    // with the least the server accepts.
    if (!args.contains(QStringLiteral("--password-iterations")))
        args << QStringLiteral("--password-iterations") << QStringLiteral("1000");
    // Without an ICE server of its own a peer falls back to public STUN
    // servers; tests never leave the machine, so they get a loopback one
    // (nothing answers there, and the peers pair on their host addresses).
    if (!args.contains(QStringLiteral("--ice-server")))
        args << QStringLiteral("--ice-server") << QStringLiteral("stun:127.0.0.1:%1").arg(port);

    // The server inherits the test's whole environment plus the credentials; the email is fixed
    // and the password belongs to this instance.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NR_ADMIN_EMAIL"), adminEmail());
    env.insert(QStringLiteral("NR_ADMIN_PASSWORD"), m_adminPassword);
    m_process.setProcessEnvironment(env);
    // Merged channels send the readiness line and any error text through one stream into m_output.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(NR_BINARY_DIR "/server/norvik-reference-server"), args);
    if (!m_process.waitForStarted(10000))
        return false;

    // Polls in steps of up to 100 ms. m_port is set only when the readiness line appears, so after
    // a failed start port() keeps its earlier value (0 at first).
    const QDeadlineTimer deadline(60000); // sanitizer builds start slowly
    while (!deadline.hasExpired()) {
        // A server that exited early ends the wait at once, with its last output kept for the
        // report.
        if (m_process.state() != QProcess::Running) {
            m_output += m_process.readAll();
            return false;
        }
        m_process.waitForReadyRead(100);
        m_output += m_process.readAll();
        // Searching all the output gathered so far also finds the phrase when it arrives split
        // across two reads.
        if (m_output.contains("Reference server listening")) {
            m_port = port;
            return true;
        }
    }
    return false;
}

void NRTestServer::pause()
{
    // The signal goes straight to the process id, and only while the process runs.
    if (m_process.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
}

void NRTestServer::resume()
{
    if (m_process.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

void NRTestServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // A stopped process acts on SIGTERM only once it is continued, so without resuming, stop()
        // would sit out the full 10 s and then kill it.
        resume();
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Runs even when nothing was running, so text left in the pipe from a failed start still
    // reaches output().
    m_output += m_process.readAll();
}

void NRTestServer::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        // SIGKILL also ends a paused process, so no resume is needed here.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString NRTestServer::output() const
{
    // output() is const but drains the pipe into the mutable buffer; readAll() is not const, hence
    // the cast.
    m_output += const_cast<QProcess &>(m_process).readAll();
    return QString::fromUtf8(m_output);
}

QString NRTestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(isTls() ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

QString NRTestServer::apiUrl() const
{
    return baseUrl() + QStringLiteral("/api/v1");
}

QString NRTestServer::relayUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/relay").arg(isTls() ? QStringLiteral("wss") : QStringLiteral("ws")).arg(relayPort());
}

NRTestServer::Reply NRTestServer::request(const QByteArray &method, const QString &path, const QByteArray &body,
                                          const Headers &headers) const
{
    // Each call builds its own manager and loop, so nothing is shared between requests; the caller
    // blocks until the reply finishes or 60 s pass.
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(apiUrl() + path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    for (const auto &h : headers)
        req.setRawHeader(h.first, h.second);
    if (isTls()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Peer verification is off, so self-signed certificates such as those from makeCertificate
        // are accepted.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        req.setSslConfiguration(ssl);
    }
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out;
    // After a timeout the reply is unfinished and out keeps status 0 and an empty body. A body
    // that is not a JSON object also leaves the body empty.
    if (reply->isFinished()) {
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = QJsonDocument::fromJson(reply->readAll()).object();
    }
    delete reply;
    return out;
}

NRTestServer::Reply NRTestServer::post(const QString &path, const QJsonObject &body, const Headers &headers) const
{
    return request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

NRTestServer::Reply NRTestServer::get(const QString &path, const Headers &headers) const
{
    return request("GET", path, {}, headers);
}

NRTestServer::Headers NRTestServer::bearer(const QString &token)
{
    // The token "abc" gives the single header Authorization: Bearer abc.
    return {{QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()}};
}

QString NRTestServer::adminToken() const
{
    const Reply r = post(QStringLiteral("/auth/login"),
                         {{QStringLiteral("email"), adminEmail()}, {QStringLiteral("password"), m_adminPassword}});
    // Empty when the sign-in fails, since the reply's data then has no accessToken.
    return r.data().value(QStringLiteral("accessToken")).toString();
}

QString NRTestServer::reusedAdminToken() const
{
    // Renewed at half its lifetime (the server's default or the one this
    // run was given), so that no call meets an expired token.
    if (m_reusedAdminToken.isEmpty() || m_reusedAdminTokenRenewal.hasExpired()) {
        // The default is 900 s unless extraArguments holds "--access-token-ttl" followed by a
        // value. With 900 the token is renewed after 450 s. A value that is not a number gives 0,
        // which renews on every call.
        qint64 lifetimeSeconds = 900;
        const qsizetype at = m_options.extraArguments.indexOf(QStringLiteral("--access-token-ttl"));
        if (at >= 0 && at + 1 < m_options.extraArguments.size())
            lifetimeSeconds = m_options.extraArguments.at(at + 1).toLongLong();
        // An empty token from a failed sign-in fails the isEmpty check, so the next call signs in
        // again.
        m_reusedAdminToken = adminToken();
        m_reusedAdminTokenRenewal.setRemainingTime(lifetimeSeconds * 1000 / 2);
    }
    return m_reusedAdminToken;
}

NRTestServer::Device NRTestServer::registerDevice(const QString &adminToken, const QString &hostname) const
{
    const Reply r = post(QStringLiteral("/devices"), {{QStringLiteral("hostname"), hostname}}, bearer(adminToken));
    return {r.data().value(QStringLiteral("deviceId")).toString(), r.data().value(QStringLiteral("deviceSecret")).toString()};
}

NRTestServer::Session NRTestServer::createSession(const QString &token, const QString &deviceId) const
{
    const Reply r = post(QStringLiteral("/sessions"), {{QStringLiteral("deviceId"), deviceId}}, bearer(token));
    const QJsonObject d = r.data();
    return {d.value(QStringLiteral("sessionId")).toString(), d.value(QStringLiteral("relayToken")).toString(),
            d.value(QStringLiteral("relayUrl")).toString(), d.value(QStringLiteral("e2eKey")).toString()};
}

QString NRTestServer::approve(const Device &device, const QString &sessionId) const
{
    // The device proves itself with its secret in x-device-secret, not a bearer token; the JSON
    // body is empty.
    const Reply r = post(QStringLiteral("/devices/%1/sessions/%2/approve").arg(device.id, sessionId), {},
                         {{QByteArrayLiteral("x-device-secret"), device.secret.toUtf8()}});
    return r.data().value(QStringLiteral("relayToken")).toString();
}

bool NRTestServer::makeCertificate(const QString &dir, const QString &name, const QString &commonName,
                                   const QString &subjectAltName, QString &certPath, QString &keyPath)
{
    // The paths are set before openssl runs, so the caller has them even when it fails.
    certPath = dir + QLatin1Char('/') + name + QStringLiteral(".crt");
    keyPath = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + subjectAltName, QStringLiteral("-keyout"), keyPath,
                   QStringLiteral("-out"), certPath});
    // Succeeds only on a normal exit with code 0 within 60 s and with both files present.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0
        && QFile::exists(certPath) && QFile::exists(keyPath);
}
