#pragma once

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts the reference server (build/server/norvik-reference-server) on free
// loopback ports for one test and stops it again. Usage:
//
//   NRTestServer server;
//   QVERIFY2(server.start(), qPrintable(server.output()));
//   const QString token = server.adminToken();
//   const auto device = server.registerDevice(token, "pc-1");
//   const auto session = server.createSession(token, device.id);
//   const QString agentToken = server.approve(device, session.id);
//   // relay: server.relayUrl(), query token + role ("technician"/"agent")
//
// The REST helpers block on a local event loop; they suit test code only.
// Link with Qt6::Network and add tests/common/NRTestServer.cpp to the sources,
// and make the test depend on the norvik-reference-server target.
class NRTestServer
{
public:
    struct Options
    {
        QString certificatePath; // PEM; with keyPath switches on https/wss
        QString keyPath;
        QString databasePath;    // empty: in memory
        QStringList extraArguments;
        bool testHooks = true;
    };
    struct Reply
    {
        int status = 0;
        QJsonObject body;
        QJsonObject data() const { return body.value(QStringLiteral("data")).toObject(); }
        QString errorCode() const
        {
            return body.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
        }
    };
    struct Device
    {
        QString id;
        QString secret;
    };
    struct Session
    {
        QString id;
        QString technicianToken;
        QString relayUrl;
        QString e2eKey;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    NRTestServer();
    ~NRTestServer();

    bool start();
    bool start(const Options &options);
    void stop();
    // Kills the server without a goodbye, as a crash or power loss would.
    void kill();
    // Freezes the server (SIGSTOP): connections stay open but nothing answers,
    // not even WebSocket pings. resume() lets it run on; stop() resumes first.
    void pause();
    void resume();

    quint16 port() const { return m_port; }
    // The server's process id (0 when it does not run), e.g. for /proc figures.
    qint64 pid() const { return m_process.processId(); }
    quint16 relayPort() const { return m_port + 1; }
    bool isTls() const { return !m_options.certificatePath.isEmpty(); }
    QString baseUrl() const;   // http(s)://127.0.0.1:port
    QString apiUrl() const;    // baseUrl + "/api/v1"
    QString relayUrl() const;  // ws(s)://127.0.0.1:port+1/relay
    QString adminEmail() const { return QStringLiteral("admin@test.local"); }
    QString adminPassword() const { return m_adminPassword; }
    QString output() const;    // what the server wrote so far

    Reply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  const Headers &headers = {}) const;
    Reply post(const QString &path, const QJsonObject &body, const Headers &headers = {}) const;
    Reply get(const QString &path, const Headers &headers = {}) const;
    static Headers bearer(const QString &token);

    QString adminToken() const;
    // The same administrator's token, signed in once per server run and
    // again only when its lifetime nears its end: for harnesses that call
    // the server's test hooks many times. Each sign-in costs the server a
    // deliberately slow password check; adminToken() stays for a test that
    // needs a sign-in of its own.
    QString reusedAdminToken() const;
    Device registerDevice(const QString &adminToken, const QString &hostname) const;
    Session createSession(const QString &token, const QString &deviceId) const;
    // Approves as the device; gives the agent's relay token.
    QString approve(const Device &device, const QString &sessionId) const;

    // Writes a self-signed certificate and key with the openssl tool. `subjectAltName`
    // like "DNS:localhost,IP:127.0.0.1".
    static bool makeCertificate(const QString &dir, const QString &name, const QString &commonName,
                                const QString &subjectAltName, QString &certPath, QString &keyPath);

private:
    bool startOnce(quint16 port);

    Options m_options;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_adminPassword;
    mutable QByteArray m_output;
    mutable QString m_reusedAdminToken;
    mutable QDeadlineTimer m_reusedAdminTokenRenewal;
};
