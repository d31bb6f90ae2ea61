/*
 * Gives the settings page its account values and the password change. Values come from properties
 * of the application object, with NRConfig as the fallback. The constructor relays the app's user,
 * server and connection-ID change signals to settingsChanged so QML reads them again. Error and
 * success texts are stored untranslated, as a Message, so eventFilter can call retranslate on a
 * language change. changePassword checks its input, sets loading and posts; onChangePasswordReply
 * ends loading, ignores replies from an earlier sign-in by comparing session generations, then
 * replaces the tokens or maps the error code to a text.
 */
#include "Console/NRSettingsManager.h"

#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRRestClient.h"
#include "Shared/NRVersion.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonObject>
#include <QMetaMethod>
#include <QUrl>
#include <QVariant>

using Norvik::Core::NRConfig;
using Norvik::Network::NRRestClient;
using Norvik::Network::NRRestResponse;

namespace Norvik::Hub {

NRSettingsManager::NRSettingsManager(NRRestClient *client, QObject *app, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_app(app)
{
    // Installing a translator sends the change to the application object.
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
    // Without an app object there is nothing to relay, though the language filter above stays in
    // place; the getters then read NRConfig only.
    if (!app)
        return;
    // Any change of the user, the server or the Connection ID re-reads every
    // account property.
    const QMetaObject *meta = app->metaObject();
    // Connecting by QMetaMethod lets the model relay signals of an object whose class is only
    // known at run time. Signals are matched by name alone, so any overload is relayed, and its
    // arguments are dropped by the no-argument settingsChanged.
    const QMetaMethod relay = metaObject()->method(metaObject()->indexOfSignal("settingsChanged()"));
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QByteArray name = method.name();
        if (method.methodType() == QMetaMethod::Signal
            && (name == "userChanged" || name == "serverUrlChanged" || name == "connectionIdChanged"))
            connect(app, method, this, relay);
    }
}

NRSettingsManager::~NRSettingsManager() = default;

QString NRSettingsManager::appText(const char *property) const
{
    // An unknown property name reads as an invalid QVariant, which gives an empty string.
    return m_app ? m_app->property(property).toString() : QString();
}

QString NRSettingsManager::serverUrl() const
{
    const QString url = appText("serverUrl");
    // The app's value wins; only an empty one falls back to the "server.url" setting, whose
    // default is also empty.
    return url.isEmpty() ? NRConfig::instance()->get<QString>(QStringLiteral("server.url"), QString()) : url;
}

QString NRSettingsManager::tenantId() const
{
    const QString tenant = appText("tenantId");
    return tenant.isEmpty() ? NRConfig::instance()->get<QString>(QStringLiteral("tenant.id"), QString()) : tenant;
}

QString NRSettingsManager::appVersion()
{
    // The version constant is read as Latin-1 text.
    return QString::fromLatin1(Norvik::Tessel::kTesselVersion);
}

QString NRSettingsManager::serverAddressFromInput(const QString &text) const
{
    QString address = text.trimmed();
    if (address.isEmpty())
        return {};
    if (!address.contains(QStringLiteral("://")))
        address.prepend(QStringLiteral("https://"));
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return address;
}

namespace {

// The REST base the program derives from a server address.
QString apiBaseOf(QString address)
{
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    if (!address.endsWith(QLatin1String("/api/v1")))
        address.append(QLatin1String("/api/v1"));
    return address;
}

} // namespace

bool NRSettingsManager::isOtherServer(const QString &address) const
{
    return apiBaseOf(address) != apiBaseOf(serverUrl());
}

void NRSettingsManager::save()
{
    // Nothing is stored here; the signal only makes listeners read the values again.
    Q_EMIT settingsChanged();
}

bool NRSettingsManager::eventFilter(QObject *watched, QEvent *event)
{
    // Only a LanguageChange sent to the application instance triggers retranslate. The base
    // filter's result is returned, so the event still reaches the application.
    if (event->type() == QEvent::LanguageChange && watched == QCoreApplication::instance())
        retranslate();
    return QObject::eventFilter(watched, event);
}

QString NRSettingsManager::translated(const Message &message)
{
    // A Message without a source is shown verbatim, for example server text. An empty Message
    // therefore gives an empty string, which is how errors and successes are cleared.
    if (!message.source)
        return message.literal;
    // The argument is inserted after translation, so the %1 placeholder is looked up inside the
    // translated sentence.
    const QString text = tr(message.source);
    return message.argument.isNull() ? text : text.arg(message.argument);
}

void NRSettingsManager::setError(const Message &message)
{
    // The Message is kept so retranslate can rebuild the text later. The signal is emitted even
    // when the text is unchanged.
    m_error = message;
    m_errorMessage = translated(message);
    Q_EMIT errorMessageChanged();
}

void NRSettingsManager::setSuccess(const Message &message)
{
    m_success = message;
    m_successMessage = translated(message);
    Q_EMIT successMessageChanged();
}

void NRSettingsManager::retranslate()
{
    // Unlike setError and setSuccess, this announces a text only when the new language actually
    // changed it.
    const QString error = translated(m_error);
    if (error != m_errorMessage) {
        m_errorMessage = error;
        Q_EMIT errorMessageChanged();
    }
    const QString success = translated(m_success);
    if (success != m_successMessage) {
        m_successMessage = success;
        Q_EMIT successMessageChanged();
    }
}

void NRSettingsManager::changePassword(const QString &currentPassword, const QString &newPassword)
{
    // A missing client is reported with the same text as missing input.
    if (!m_client || currentPassword.isEmpty() || newPassword.isEmpty()) {
        setError({QT_TR_NOOP("Enter the current and the new password."), {}, {}});
        return;
    }
    if (currentPassword == newPassword) {
        setError({QT_TR_NOOP("The new password must differ from the current one."), {}, {}});
        return;
    }
    // Loading is set before the request goes out; every reply clears it, stale ones included.
    m_loading = true;
    Q_EMIT loadingChanged();
    // Old messages are cleared only when shown, so an empty text does not emit its change signal
    // again.
    if (!m_errorMessage.isEmpty())
        setError({});
    if (!m_successMessage.isEmpty())
        setSuccess({});
    // The generation is captured now so the reply can tell whether the user signed out or in again
    // meanwhile.
    const quint64 generation = m_client->sessionGeneration();
    m_client
        ->post(QStringLiteral("/auth/change-password"),
               QJsonObject{{QStringLiteral("currentPassword"), currentPassword},
                           {QStringLiteral("newPassword"), newPassword}})
        .then(this, [this, generation](const NRRestResponse &response) { onChangePasswordReply(response, generation); });
}

void NRSettingsManager::onChangePasswordReply(const NRRestResponse &response, quint64 generation)
{
    // Loading is cleared before the generation check, so even a stale reply ends the busy state.
    m_loading = false;
    Q_EMIT loadingChanged();
    // A reply for an earlier sign-in changes nothing of the current one.
    if (!m_client || m_client->sessionGeneration() != generation)
        return;
    // Success needs a 2xx status and no transport error.
    if (response.status >= 200 && response.status <= 299 && response.error.isEmpty()) {
        const QJsonObject data = response.data.value(QStringLiteral("data")).toObject();
        const QString access = data.value(QStringLiteral("accessToken")).toString();
        const QString refresh = data.value(QStringLiteral("refreshToken")).toString();
        // The tokens are replaced only when both are present; either way, the success text
        // follows. tokensReplaced passes the new pair to whoever stores it.
        if (!access.isEmpty() && !refresh.isEmpty()) {
            m_client->setAccessToken(access);
            m_client->setRefreshToken(refresh);
            Q_EMIT tokensReplaced(access, refresh);
        }
        setSuccess({QT_TR_NOOP("Password changed. Other signed-in sessions were signed out."), {}, {}});
        return;
    }
    const QJsonObject error = response.data.value(QStringLiteral("error")).toObject();
    const QString code = error.value(QStringLiteral("code")).toString();
    const QString message = error.value(QStringLiteral("message")).toString();
    Message text;
    // Known codes get fixed texts. PASSWORD_TOO_WEAK with a server message puts that message into
    // %1. An unknown code with a message shows the server's text untranslated. Anything else gets
    // the generic failure text.
    if (code == QLatin1String("AUTH_INVALID_CREDENTIALS"))
        text.source = QT_TR_NOOP("The current password is incorrect.");
    else if (code == QLatin1String("PASSWORD_TOO_WEAK") && message.isEmpty())
        text.source = QT_TR_NOOP("The new password does not meet the password policy");
    else if (code == QLatin1String("PASSWORD_TOO_WEAK"))
        text = {QT_TR_NOOP("The new password does not meet the password policy: %1"), message, {}};
    else if (code == QLatin1String("AUTH_PASSWORD_CHANGE_DELEGATED"))
        text.source = QT_TR_NOOP("Your password is managed in your Norvik account. Change it there.");
    else if (!message.isEmpty())
        text.literal = message;
    else
        text.source = QT_TR_NOOP("Failed to change the password.");
    setError(text);
}

} // namespace Norvik::Hub
