#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class NRTestServer;

// The runner's reference server as QML tests see it (context property
// `testServer`): the administrator's sign-in and plain REST calls for seeding
// data, scripting answers and reading what the server holds. Calls block on a
// local event loop, as NRTestServer's helpers do; they suit test code only.
class NRQmlTestServer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString apiUrl READ apiUrl CONSTANT)
    Q_PROPERTY(QString adminEmail READ adminEmail CONSTANT)
    Q_PROPERTY(QString adminPassword READ adminPassword CONSTANT)

public:
    explicit NRQmlTestServer(const NRTestServer &server, QObject *parent = nullptr);

    QString apiUrl() const;
    QString adminEmail() const;
    QString adminPassword() const;

    // The administrator's access token: one sign-in serves the whole runner
    // (renewed before it would expire), so seeding and scripting calls do
    // not each pay the server's slow password check.
    Q_INVOKABLE QString adminToken() const;
    // {"status": int, "body": object}; `body` is sent as JSON unless undefined.
    Q_INVOKABLE QVariantMap request(const QString &method, const QString &path, const QVariant &body,
                                    const QString &token) const;

private:
    const NRTestServer &m_server;
};
