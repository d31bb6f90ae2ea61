// The runner is a QGuiApplication: the test keyboard's widget path is left out.
#undef QT_WIDGETS_LIB
#include <QTest>

#include "NRMainWindowKit.h"

#include "App/NRTesselApp.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QWindow>

#include <cstdio>

using Norvik::Tessel::NRTesselApp;

namespace {

// Registers the kit as the QML singleton; the factory is called once per engine that imports
// NorvikTest 1.0, so every test file gets a kit of its own while server() stays shared among them.
void registerKit()
{
    qmlRegisterSingletonType<NRMainWindowKit>("NorvikTest", 1, 0, "MainWindowKit",
                                              [](QQmlEngine *, QJSEngine *) -> QObject * { return new NRMainWindowKit; });
}

} // namespace

// Runs registerKit when the QCoreApplication is constructed, before any QML engine loads a test
// file, so the import resolves.
Q_COREAPP_STARTUP_FUNCTION(registerKit)

NRMainWindowKit::NRMainWindowKit(QObject *parent)
    : QObject(parent)
{
}

NRTestServer &NRMainWindowKit::server()
{
    // A function-local static: built on the first call and shared by every kit in the runner.
    static NRTestServer shared;
    return shared;
}

QString NRMainWindowKit::baseUrl() const
{
    return server().baseUrl();
}

QString NRMainWindowKit::adminEmail() const
{
    return server().adminEmail();
}

// Returns false when the object is not an NRTesselApp or the server could not be started.
bool NRMainWindowKit::useServer(QObject *tesselApp)
{
    auto *app = qobject_cast<NRTesselApp *>(tesselApp);
    if (!app)
        return false;
    // Holds whether start succeeded; a failed start leaves it false, so a later call tries start
    // again.
    static bool started = false;
    if (!started) {
        started = server().start();
        // Stopped while the application still exists.
        qAddPostRoutine([] { server().stop(); });
        if (!started) {
            // The server's own output goes to stderr so the reason for the failure shows in the
            // test log.
            std::fprintf(stderr, "The reference server did not start:\n%s\n", qPrintable(server().output()));
            return false;
        }
    }
    // Each successful call points the application at the base URL, not only the first.
    app->setServerUrl(server().baseUrl());
    return true;
}

void NRMainWindowKit::signIn(QObject *tesselApp)
{
    if (auto *app = qobject_cast<NRTesselApp *>(tesselApp))
        app->login(server().adminEmail(), server().adminPassword());
}

void NRMainWindowKit::signInAs(QObject *tesselApp, const QString &email, const QString &password)
{
    if (auto *app = qobject_cast<NRTesselApp *>(tesselApp))
        app->login(email, password);
}

void NRMainWindowKit::pauseServer()
{
    server().pause();
}

void NRMainWindowKit::resumeServer()
{
    server().resume();
}

void NRMainWindowKit::startReceiver(QObject *tesselApp)
{
    if (auto *app = qobject_cast<NRTesselApp *>(tesselApp))
        app->startReceiver();
}

// Fetched once and reused by every seeding request; an empty token is asked for again on the next
// call.
QString NRMainWindowKit::adminToken()
{
    static QString token;
    if (token.isEmpty())
        token = server().adminToken();
    return token;
}

QVariantMap NRMainWindowKit::request(const QString &method, const QString &path, const QVariantMap &body)
{
    // An empty map sends no payload at all rather than "{}"; otherwise the map is written as a
    // JSON object.
    const QByteArray json = body.isEmpty() ? QByteArray() : QJsonDocument(QJsonObject::fromVariantMap(body)).toJson();
    const NRTestServer::Reply reply =
        server().request(method.toUtf8(), path, json, NRTestServer::bearer(adminToken()));
    return {{QStringLiteral("status"), reply.status}, {QStringLiteral("body"), reply.body.toVariantMap()}};
}

QVariantMap NRMainWindowKit::registerDevice(const QString &hostname)
{
    const NRTestServer::Device device = server().registerDevice(adminToken(), hostname);
    return {{QStringLiteral("id"), device.id}, {QStringLiteral("secret"), device.secret}};
}

QVariantMap NRMainWindowKit::createSession(const QString &deviceId)
{
    const NRTestServer::Session session = server().createSession(adminToken(), deviceId);
    // The server's technicianToken is handed to QML under the key "relayToken".
    return {{QStringLiteral("id"), session.id}, {QStringLiteral("relayToken"), session.technicianToken}};
}

void NRMainWindowKit::keySequence(QObject *window, const QString &sequence)
{
    // QKeySequence parses text such as "Ctrl+K"; anything but a QWindow is ignored.
    if (auto *target = qobject_cast<QWindow *>(window))
        QTest::keySequence(target, QKeySequence(sequence));
}

void NRMainWindowKit::keyClick(QObject *window, int key, int modifiers)
{
    if (auto *target = qobject_cast<QWindow *>(window))
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
}

void NRMainWindowKit::keyClicks(QObject *window, const QString &text)
{
    auto *target = qobject_cast<QWindow *>(window);
    if (!target)
        return;
    // Each character is sent as its Latin-1 byte; characters outside Latin-1 convert to 0.
    for (const QChar ch : text)
        QTest::keyClick(target, ch.toLatin1());
}
