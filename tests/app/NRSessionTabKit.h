#pragma once

#include "App/NRTesselApp.h"
#include "NRAppTestLog.h"
#include "NRTestServer.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// What the outgoing-session tests share: a signed-in technician console (the
// program's application object) on the reference server, devices to connect
// to, the structured log read back, and the notices the console showed.
namespace NRSessionTabKit {

using Norvik::Tessel::NRTesselApp;

struct Notice
{
    QString title;
    QString message;
    QString type;
};

// An application object signed in as the server's administrator, with quick
// poll and resume pauses (a thousandth of the real ones).
inline std::unique_ptr<NRTesselApp> signedInApp(const NRTestServer &server, double pauseScale = 0.001)
{
    Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), server.baseUrl());
    Norvik::Core::NRConfig::instance()->remove(QStringLiteral("relay.url"));
    auto app = std::make_unique<NRTesselApp>();
    app->initialize();
    app->setOutgoingTimings({20, pauseScale});
    QSignalSpy done(app.get(), &NRTesselApp::loginSuccess);
    app->login(server.adminEmail(), server.adminPassword(), false);
    if (!done.wait(30000))
        return nullptr;
    return app;
}

// Collects every notification the console shows.
class NoticeLog : public QObject
{
public:
    explicit NoticeLog(NRTesselApp *app)
    {
        QObject::connect(app, &NRTesselApp::notificationRequested, this,
                         [this](const QString &title, const QString &message, const QString &type) {
                             notices.append({title, message, type});
                         });
    }
    QStringList titles() const
    {
        QStringList out;
        for (const Notice &n : notices)
            out << n.title;
        return out;
    }
    QList<Notice> notices;
};

// Opens a tab with createSession and waits for it; nullptr when none came.
inline const Norvik::Tessel::SessionTab *openTab(NRTesselApp &app, const QString &deviceId)
{
    QSignalSpy created(&app, &NRTesselApp::sessionTabCreated);
    const int before = app.sessionCount();
    app.createSession(deviceId);
    if (!QTest::qWaitFor([&] { return app.sessionCount() == before + 1; }, 20000))
        return nullptr;
    return app.sessionTab(app.sessionCount() - 1);
}

inline bool relayUp(const Norvik::Tessel::SessionTab *tab)
{
    return tab && tab->relay && tab->relay->isConnected();
}

} // namespace NRSessionTabKit
