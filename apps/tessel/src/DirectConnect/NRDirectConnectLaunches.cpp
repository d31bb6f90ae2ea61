/*
 * Launches a connection to a managed device by one of three routes: RDP, SSH and Telnet open the
 * GuacViewerWindow QML type, VNC opens VncViewerWindow, and when NR_FORCE_WEB_GATEWAY is set
 * launchWebProtocol opens a web page in the system browser instead. The native routes fetch the
 * device record, take credentials from the one-shot slot first and the credential store second,
 * then build the window from a one-line QML document through the engine handed over by
 * setQmlEngine. A created QQuickWindow is moved to C++ ownership and set to delete itself on
 * closing; the window is then centred on the screen of another visible top-level window and shown.
 * Failures reach the user through setLaunchError with text from launchFailureText.
 */
#include "DirectConnect/NRDirectConnect.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"
#include "Shared/NRFailureTexts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>
#include <QUrlQuery>

using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

// Launches of a standard protocol towards a managed device: RDP, SSH and
// Telnet in the gateway viewer window, VNC in the built-in viewer window, or
// the web console in the browser.

namespace Norvik::Hub {

namespace {

// Both texts are only marked for extraction here; launchText translates them at use in the
// NRDirectConnectFailure context.
const char kInternalError[] = QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Something went wrong inside the app.");
const char kWindowFailed[] = QT_TRANSLATE_NOOP("NRDirectConnectFailure", "The viewer window could not be opened.");

QString launchText(const char *source)
{
    return QCoreApplication::translate("NRDirectConnectFailure", source);
}

// Prefers displayName, then hostname, then the caller's fallback; an empty string counts as
// missing.
QString deviceLabelOf(const QJsonObject &data, const QString &fallback)
{
    const QString displayName = data.value(QStringLiteral("displayName")).toString();
    if (!displayName.isEmpty())
        return displayName;
    const QString hostname = data.value(QStringLiteral("hostname")).toString();
    return hostname.isEmpty() ? fallback : hostname;
}

// The protocols that open in GuacViewerWindow; vnc is absent because it has its own viewer, and
// the name must be lowercase.
bool isGuacProtocol(const QString &lowerProtocol)
{
    return lowerProtocol == QLatin1String("rdp") || lowerProtocol == QLatin1String("ssh")
           || lowerProtocol == QLatin1String("telnet");
}

QString devicePath(const QString &deviceId)
{
    return NRRestClient::formatPath(QStringLiteral("/devices/%1"), {deviceId});
}

} // namespace

// With protocol "rdp" and reason "X." the English result is "Could not open the RDP connection.
// X.", the reason joined by a single space.
QString NRDirectConnect::launchFailureText(const QString &protocol, const QString &reason)
{
    return launchText(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "Could not open the %1 connection."))
               .arg(protocol.toUpper())
           + QLatin1Char(' ') + reason;
}

QString NRDirectConnect::serverBaseOf(const QString &apiBaseUrl)
{
    const qsizetype at = apiBaseUrl.indexOf(QLatin1String("/api"));
    return at < 0 ? apiBaseUrl : apiBaseUrl.left(at);
}

// Expects a lowercase protocol; an unknown one returns an empty string, which launchWebProtocol
// reports as an internal error.
QString NRDirectConnect::webProtocolUrl(const QString &apiBaseUrl, const QString &deviceId, const QString &protocol)
{
    // Values are encoded so that an odd device id cannot add query items or path segments.
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    QString path;
    if (protocol == QLatin1String("ssh") || protocol == QLatin1String("telnet"))
        path = QStringLiteral("/ssh?deviceId=%1&protocol=%2").arg(encoded(deviceId), encoded(protocol));
    else if (protocol == QLatin1String("rdp"))
        path = QStringLiteral("/devices/%1").arg(encoded(deviceId));
    else if (protocol == QLatin1String("vnc"))
        path = QStringLiteral("/vnc?deviceId=%1").arg(encoded(deviceId));
    else
        return {};
    QString base = serverBaseOf(apiBaseUrl);
    base.replace(QLatin1String(":7701"), QLatin1String(":7700"));
    return base + path;
}

void NRDirectConnect::setQmlEngine(QQmlEngine *engine)
{
    // The engine is not owned here; launches check it only after the device fetch, so a missing
    // engine shows up as a window failure.
    m_qmlEngine = engine;
}

void NRDirectConnect::launchRdp(const QString &deviceId)
{
    // Rejects an empty id before launchGuacNative runs, so in that case no one-shot credential is
    // consumed.
    if (deviceId.isEmpty()) {
        setLaunchError(launchFailureText(QStringLiteral("rdp"), launchText(kInternalError)));
        return;
    }
    clearError();
    NR_LOG_INFO(QStringLiteral("Launch RDP (native Guac)"), {QStringLiteral("deviceId"), deviceId});
    launchGuacNative(deviceId, QStringLiteral("rdp"));
}

void NRDirectConnect::launchSshNative(const QString &deviceId)
{
    launchGuacNative(deviceId, QStringLiteral("ssh"));
}

void NRDirectConnect::launchTelnetNative(const QString &deviceId)
{
    launchGuacNative(deviceId, QStringLiteral("telnet"));
}

void NRDirectConnect::launchGuacNative(const QString &deviceId, const QString &protocol)
{
    // The one-shot credential is taken before any check, so a launch that fails validation here
    // still consumes it.
    const std::optional<NRLaunchCredential> oneShot = takeOneShotCredential(deviceId, protocol);
    if (deviceId.isEmpty() || protocol.isEmpty()) {
        setLaunchError(launchFailureText(protocol, launchText(kInternalError)));
        return;
    }
    const QString lower = protocol.toLower();
    // A null REST client is reported as an internal error before anything uses it.
    if (!isGuacProtocol(lower) || !m_restClient) {
        setLaunchError(launchFailureText(lower, launchText(kInternalError)));
        return;
    }
    clearError();
    setLoading(true);
    // The taken credential is captured by value, so a useCredentialsOnce call made while the
    // request is in flight cannot change this launch.
    m_restClient->get(devicePath(deviceId)).then(this, [this, deviceId, lower, oneShot](const NRRestResponse &reply) {
        setLoading(false);
        if (!reply.succeeded()) {
            setLaunchError(launchFailureText(lower, Norvik::Tessel::actionFailureReason(reply)));
            return;
        }
        const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
        QString username;
        QString password;
        QString domain;
        // A one-shot credential wins outright, even with some fields empty; the store is read only
        // when none was taken, and a store miss leaves all three values empty.
        if (oneShot) {
            username = oneShot->username;
            password = oneShot->password;
            domain = oneShot->domain;
        } else if (m_credentialStore.isAvailable()) {
            const Norvik::Core::NRStoredCredential stored = m_credentialStore.load(deviceId, lower);
            if (stored.found) {
                username = stored.username;
                password = stored.password;
                domain = stored.domain;
            }
        }
        if (!m_qmlEngine) {
            NR_LOG_ERROR(QStringLiteral("No QML engine handed over — cannot open the Guac viewer"));
            setLaunchError(launchFailureText(lower, launchText(kWindowFailed)));
            return;
        }
        // The access token travels as "accessCookie"; privateKey and passphrase are always sent
        // empty and route is always "auto".
        const QVariantMap properties{
            {QStringLiteral("apiBaseUrl"), serverBaseOf(m_restClient->baseUrl())},
            {QStringLiteral("accessCookie"), m_restClient->accessToken()},
            {QStringLiteral("deviceId"), deviceId},
            {QStringLiteral("protocol"), lower},
            {QStringLiteral("deviceLabel"), deviceLabelOf(data, deviceId)},
            {QStringLiteral("username"), username},
            {QStringLiteral("password"), password},
            {QStringLiteral("domain"), domain},
            {QStringLiteral("privateKey"), QString()},
            {QStringLiteral("passphrase"), QString()},
            {QStringLiteral("route"), QStringLiteral("auto")},
        };
        // A null window covers both a component error, already logged by openViewerWindow, and a
        // failed creation.
        QObject *window = openViewerWindow("GuacViewerWindow", properties);
        if (!window) {
            setLaunchError(launchFailureText(lower, launchText(kWindowFailed)));
            return;
        }
        adoptViewerWindow(window);
        placeOnMainScreen(window);
        NR_LOG_INFO(QStringLiteral("Opened native Guac viewer"), {QStringLiteral("deviceId"), deviceId},
                    {QStringLiteral("protocol"), lower});
    });
}

void NRDirectConnect::launchVncNative(const QString &deviceId)
{
    // As on the Guac route, the one-shot credential is consumed before the checks; it is then
    // carried through the check reply into openVncViewer.
    const std::optional<NRLaunchCredential> oneShot = takeOneShotCredential(deviceId, QStringLiteral("vnc"));
    if (deviceId.isEmpty() || !m_restClient) {
        setLaunchError(launchFailureText(QStringLiteral("vnc"), launchText(kInternalError)));
        return;
    }
    // Loading stays on across both requests: this handler turns it off only on failure, and
    // openVncViewer turns it off once the device fetch returns.
    setLoading(true);
    const QString path = NRRestClient::formatPath(QStringLiteral("/devices/%1/direct-path/check"), {deviceId});
    m_restClient->post(path, QJsonObject()).then(this, [this, deviceId, oneShot](const NRRestResponse &reply) {
        const QString code =
            reply.data.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
        // A server without the check answers 404 without a code of its own.
        const bool passed = reply.succeeded()
                            || (reply.error.isEmpty() && reply.status == 404
                                && (code.isEmpty() || code == QLatin1String("NOT_FOUND")));
        if (passed) {
            openVncViewer(deviceId, oneShot);
            return;
        }
        setLoading(false);
        // Only SESSION_DEVICE_POLICY_REFUSED gets its own text, translated in the NRActionFailure
        // context; every other failure uses the shared action failure reason.
        const QString reason =
            code == QLatin1String("SESSION_DEVICE_POLICY_REFUSED")
                ? QCoreApplication::translate("NRActionFailure",
                                              "The device's access policy does not allow this connection.")
                : Norvik::Tessel::actionFailureReason(reply);
        setLaunchError(launchFailureText(QStringLiteral("vnc"), reason));
    });
}

void NRDirectConnect::openVncViewer(const QString &deviceId, const std::optional<NRLaunchCredential> &credential)
{
    const QString vnc = QStringLiteral("vnc");
    m_restClient->get(devicePath(deviceId)).then(this, [this, deviceId, credential, vnc](const NRRestResponse &reply) {
        setLoading(false);
        if (!reply.succeeded()) {
            setLaunchError(launchFailureText(vnc, Norvik::Tessel::actionFailureReason(reply)));
            return;
        }
        const QJsonObject data = reply.data.value(QStringLiteral("data")).toObject();
        // A missing vncEnabled field reads as false, so the launch is refused.
        if (!data.value(QStringLiteral("vncEnabled")).toBool()) {
            setLaunchError(launchFailureText(
                vnc, launchText(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "VNC is turned off for this device."))));
            return;
        }
        const QString host = data.value(QStringLiteral("ipAddress")).toString();
        // A missing or non-integer vncPort falls back to 5900.
        const int port = data.value(QStringLiteral("vncPort")).toInt(5900);
        if (host.isEmpty()) {
            setLaunchError(launchFailureText(
                vnc, launchText(QT_TRANSLATE_NOOP("NRDirectConnectFailure",
                                                  "The device has no address VNC can reach."))));
            return;
        }
        // Only the password is used for VNC; a username or domain in the one-shot or stored
        // credential is ignored.
        QString password;
        if (credential) {
            password = credential->password;
        } else if (m_credentialStore.isAvailable()) {
            const Norvik::Core::NRStoredCredential stored = m_credentialStore.load(deviceId, vnc);
            if (stored.found)
                password = stored.password;
        }
        if (!m_qmlEngine) {
            NR_LOG_ERROR(QStringLiteral("No QML engine handed over — cannot open the VNC viewer"));
            setLaunchError(launchFailureText(vnc, launchText(kWindowFailed)));
            return;
        }
        // Unlike the Guac route, the label falls back to the IP address rather than the device id.
        QObject *window = openViewerWindow("VncViewerWindow", {{QStringLiteral("host"), host},
                                                                 {QStringLiteral("port"), port},
                                                                 {QStringLiteral("password"), password},
                                                                 {QStringLiteral("deviceLabel"),
                                                                  deviceLabelOf(data, host)}});
        if (!window) {
            setLaunchError(launchFailureText(vnc, launchText(kWindowFailed)));
            return;
        }
        adoptViewerWindow(window);
        placeOnMainScreen(window);
        NR_LOG_INFO(QStringLiteral("Opened native VNC viewer"), {QStringLiteral("deviceId"), deviceId},
                    {QStringLiteral("host"), host}, {QStringLiteral("port"), port});
    });
}

void NRDirectConnect::launchWebProtocol(const QString &deviceId, const QString &protocol)
{
    if (deviceId.isEmpty() || protocol.isEmpty()) {
        setLaunchError(launchFailureText(protocol, launchText(kInternalError)));
        return;
    }
    // Any non-empty value skips both native routes: with NR_FORCE_WEB_GATEWAY=1, vnc goes to the
    // /vnc web page.
    const bool forceWeb = !qEnvironmentVariable("NR_FORCE_WEB_GATEWAY").isEmpty();
    if (!forceWeb) {
        // The protocol is compared as given, so it must be lowercase: "VNC" misses both native
        // checks and is then rejected by webProtocolUrl as unknown.
        if (protocol == QLatin1String("vnc")) {
            launchVncNative(deviceId);
            return;
        }
        if (isGuacProtocol(protocol)) {
            launchGuacNative(deviceId, protocol);
            return;
        }
    }
    const QString url = m_restClient ? webProtocolUrl(m_restClient->baseUrl(), deviceId, protocol) : QString();
    if (url.isEmpty()) {
        setLaunchError(launchFailureText(protocol, launchText(kInternalError)));
        return;
    }
    NR_LOG_INFO(QStringLiteral("Launch web protocol"), {QStringLiteral("url"), url},
                {QStringLiteral("protocol"), protocol});
    // The URL is parsed leniently; a false return from openUrl becomes the browser failure
    // message.
    if (!QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)))
        setLaunchError(launchFailureText(
            protocol, launchText(QT_TRANSLATE_NOOP("NRDirectConnectFailure", "The browser could not be opened."))));
}

QObject *NRDirectConnect::createViewerWindow(QQmlEngine *engine, const char *typeName, const QVariantMap &properties,
                                            QString *componentError)
{
    // Qt 6.4 has no loading by module and type name: a one-line document names the type.
    QQmlComponent component(engine);
    // The document reads "import Norvik.Tessel" then "<typeName> {}", for example "VncViewerWindow
    // {}", loaded with an empty URL.
    component.setData(QByteArrayLiteral("import Norvik.Tessel\n") + typeName + QByteArrayLiteral(" {}\n"), QUrl());
    // Only errors found while compiling the document fill componentError; a null result from
    // creation comes back without a message.
    if (component.isError()) {
        if (componentError)
            *componentError = component.errorString();
        return nullptr;
    }
    // Initial properties are set before the object completes creation, so the QML side already has
    // them when it first completes.
    return component.createWithInitialProperties(properties);
}

QObject *NRDirectConnect::openViewerWindow(const char *typeName, const QVariantMap &properties)
{
    // Logs only when the component reported an error, and returns the window either way.
    QString componentError;
    QObject *window = createViewerWindow(m_qmlEngine, typeName, properties, &componentError);
    if (!componentError.isEmpty())
        NR_LOG_ERROR(QStringLiteral("%1 component error").arg(QLatin1String(typeName)),
                     {QStringLiteral("errors"), componentError});
    return window;
}

void NRDirectConnect::adoptViewerWindow(QObject *window)
{
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    // Objects that are not a QQuickWindow are left with their default ownership and no close
    // handling.
    if (!quickWindow)
        return;
    // C++ ownership keeps the JavaScript garbage collector from destroying a window that no QML
    // object refers to; it is then freed only through deleteLater on closing.
    QQmlEngine::setObjectOwnership(quickWindow, QQmlEngine::CppOwnership);
    // By meta-method: the closing event's type is not public, so the
    // signal cannot be named as a member pointer.
    const QMetaObject *meta = quickWindow->metaObject();
    const QMetaMethod closing = meta->method(meta->indexOfSignal("closing(QQuickCloseEvent*)"));
    const QMetaMethod deleteLater = meta->method(meta->indexOfSlot("deleteLater()"));
    connect(quickWindow, closing, quickWindow, deleteLater);
}

void NRDirectConnect::placeOnMainScreen(QObject *object)
{
    auto *window = qobject_cast<QWindow *>(object);
    if (!window)
        return;
    QScreen *screen = nullptr;
    const QWindowList topLevels = QGuiApplication::topLevelWindows();
    // Borrows the screen of the first other visible top-level window that has one, and falls back
    // to the primary screen.
    for (QWindow *other : topLevels) {
        if (other != window && other->isVisible() && other->screen()) {
            screen = other->screen();
            break;
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        // A window with no size yet is centred as if 880 by 560: on an available area of 1920 by
        // 1040 at 0,0 that gives x 520 and y 240.
        const int width = window->width() < 1 ? 880 : window->width();
        const int height = window->height() < 1 ? 560 : window->height();
        const int dx = (available.width() - width) / 2;
        const int dy = (available.height() - height) / 2;
        // Offsets below 1 clamp to 0, so a window larger than the area is pinned to its top-left
        // corner instead of going off it.
        window->setX(available.left() + (dx < 1 ? 0 : dx));
        window->setY(available.top() + (dy < 1 ? 0 : dy));
    }
    // Shown only after placement, so it first appears at the computed position; with no screen at
    // all it is shown unplaced.
    QMetaObject::invokeMethod(window, "show");
    window->raise();
    window->requestActivate();
}

} // namespace Norvik::Hub
