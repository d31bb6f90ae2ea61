#pragma once

#include "NRTestServer.h"

#include <QObject>
#include <QVariantMap>

// What the main window's QML tests need of the outside: a reference server of
// their own (its administrator signs in), seeding requests on it, and the
// receiver started against it. Published to QML as the singleton
// MainWindowKit of "NorvikTest" 1.0.
class NRMainWindowKit : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString baseUrl READ baseUrl CONSTANT)
    Q_PROPERTY(QString adminEmail READ adminEmail CONSTANT)
    // Counted by the stand-in session window as it is created.
    Q_PROPERTY(int windowsCreated MEMBER m_windowsCreated)

public:
    explicit NRMainWindowKit(QObject *parent = nullptr);

    QString baseUrl() const;
    QString adminEmail() const;

    // Points the program's object at this server and signs the administrator in
    // (the sign-in ends asynchronously: wait for isAuthenticated).
    Q_INVOKABLE bool useServer(QObject *tesselApp);
    Q_INVOKABLE void signIn(QObject *tesselApp);
    Q_INVOKABLE void signInAs(QObject *tesselApp, const QString &email, const QString &password);
    Q_INVOKABLE void startReceiver(QObject *tesselApp);
    // Freezes the server (nothing answers, connections stay open) and lets it
    // run on again.
    Q_INVOKABLE void pauseServer();
    Q_INVOKABLE void resumeServer();
    // A request as the administrator: {"status", "body"}.
    Q_INVOKABLE QVariantMap request(const QString &method, const QString &path, const QVariantMap &body = {});
    // A device of the administrator's organisation and a session to it:
    // {"id", "secret"} and {"id", "relayToken"}.
    Q_INVOKABLE QVariantMap registerDevice(const QString &hostname);
    Q_INVOKABLE QVariantMap createSession(const QString &deviceId);
    // Keys to a window of the test's choice (a TestCase sends its own to the
    // window it lives in): a sequence such as "Ctrl+K", one key, or text.
    Q_INVOKABLE void keySequence(QObject *window, const QString &sequence);
    Q_INVOKABLE void keyClick(QObject *window, int key, int modifiers = 0);
    Q_INVOKABLE void keyClicks(QObject *window, const QString &text);

private:
    int m_windowsCreated = 0;
    // One server for the whole runner: every test file's engine has a kit of
    // its own, and the program's object is one.
    static NRTestServer &server();
    static QString adminToken();
};
