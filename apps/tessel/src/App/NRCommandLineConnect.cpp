/*
 * Starts a connection named on the command line once the program has run for a short while. It
 * calls connectById and forwards the first connectionSuccess to the app's connectDirect.
 * scheduleAutoConnect only arms the timer; autoConnectFromCommandLine does the work when the timer
 * fires, and it gives up with a log line if the app has no direct-connect instance.
 */
#include "NRCommandLineConnect.h"

#include "App/NRTesselApp.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Norvik/Core/NRLogger.h"

#include <QTimer>

#include <memory>

namespace Norvik::Tessel {

namespace {

constexpr int kAutoConnectDelayMs = 1500;

void autoConnectFromCommandLine(NRTesselApp *app, const QString &connectionId)
{
    Norvik::Hub::NRDirectConnect *direct = app->directConnect();
    if (!direct) {
        NR_LOG_ERROR(QStringLiteral("Auto-connect: directConnect instance is null"));
        return;
    }
    // One bridge to the tab, used by the first answer of either kind: a
    // failed attempt leaves nothing behind that a later connection made
    // from the connect panel would also reach.
    auto success = std::make_shared<QMetaObject::Connection>();
    // The handles live in shared pointers that both lambdas capture, so the handle assigned after
    // connect returns is the one each lambda disconnects.
    auto failure = std::make_shared<QMetaObject::Connection>();
    *success = QObject::connect(direct, &Norvik::Hub::NRDirectConnect::connectionSuccess, app,
                                [app, success, failure](const QString &sessionId, const QString &relayToken,
                                                        const QString &e2eKey, const QString &relayUrl) {
                                    QObject::disconnect(*success);
                                    QObject::disconnect(*failure);
                                    NR_LOG_INFO(QStringLiteral("Auto-connect: bridging connectionSuccess to connectDirect"),
                                                {QStringLiteral("sessionId"), sessionId},
                                                {QStringLiteral("relayUrl"), relayUrl});
                                    app->connectDirect(sessionId, relayToken, e2eKey, relayUrl);
                                });
    *failure = QObject::connect(direct, &Norvik::Hub::NRDirectConnect::connectionError, app, [success, failure] {
        QObject::disconnect(*success);
        QObject::disconnect(*failure);
    });
    NR_LOG_INFO(QStringLiteral("Auto-connect firing directConnect->connectById"), {QStringLiteral("connectionId"), connectionId});
    // The handlers are connected before this call, so an answer emitted during the call is still
    // caught.
    direct->connectById(connectionId);
}

} // namespace

void scheduleAutoConnect(NRTesselApp *app, const QString &connectionId)
{
    NR_LOG_INFO(QStringLiteral("Auto-connect requested from CLI"), {QStringLiteral("connectionId"), connectionId});
    // The timer's context is app, so the call is dropped if app is destroyed before the delay
    // ends.
    QTimer::singleShot(kAutoConnectDelayMs, app, [app, connectionId] { autoConnectFromCommandLine(app, connectionId); });
}

} // namespace Norvik::Tessel
