// The session presence read from logind over D-Bus. Every call is asynchronous:
// the GUI thread never waits on the bus.

#include "Norvik/Platform/NRLogindSessionPresence.h"

#include "Norvik/Core/NRLogger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <functional>

namespace Norvik::Platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// "auto" names the caller's session or, for a caller outside any session
// (a user service), that user's display session.
const QString kAutoSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
constexpr int kCallTimeoutMs = 4000;
} // namespace

struct NRLogindSessionPresence::Private
{
    NRLogindSessionPresence::Bus kind = NRLogindSessionPresence::Bus::System;
    QString connectionName;
    QDBusConnection bus = QDBusConnection(QString());
    QString path;
    bool pending = false;
    bool watching = false;
    bool known = false;
    bool active = true;
    bool remote = false;
};

NRLogindSessionPresence::NRLogindSessionPresence(Bus bus, QObject *parent)
    : NRISessionPresence(parent)
    , d(std::make_unique<Private>())
{
    d->kind = bus;
    d->connectionName = QStringLiteral("norvik-session-presence-%1").arg(quintptr(this), 0, 16);
    connectBus();
}

// A connection of its own: one that failed (no bus yet) is made again at the
// next attempt, so a bus that comes up later is found.
void NRLogindSessionPresence::connectBus()
{
    QDBusConnection::disconnectFromBus(d->connectionName);
    d->bus = QDBusConnection::connectToBus(d->kind == Bus::System ? QDBusConnection::SystemBus : QDBusConnection::SessionBus,
                                           d->connectionName);
}

NRLogindSessionPresence::~NRLogindSessionPresence()
{
    if (!d->path.isEmpty())
        d->bus.disconnect(kService, d->path, kProperties, QStringLiteral("PropertiesChanged"), this,
                          SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    QDBusConnection::disconnectFromBus(d->connectionName);
}

bool NRLogindSessionPresence::hasDisplay() const
{
    return !d->known || d->active;
}

QString NRLogindSessionPresence::sessionPath() const
{
    return d->path;
}

namespace {
// Calls asynchronously and hands the reply (or the error) to done on this
// object's thread; nothing arrives once the object is gone.
void callAsync(QObject *context, const QDBusConnection &bus, const QDBusMessage &call,
               std::function<void(const QDBusMessage &)> done)
{
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         done(w->reply());
                     });
}

bool failed(const QDBusMessage &reply)
{
    return reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty();
}
} // namespace

void NRLogindSessionPresence::startWatching()
{
    if (d->pending)
        return;
    if (!d->watching && !d->bus.isConnected())
        connectBus();
    if (d->watching || !d->bus.isConnected()) {
        const bool watching = d->watching;
        QMetaObject::invokeMethod(this, [this, watching] { Q_EMIT watchAnswered(watching); }, Qt::QueuedConnection);
        return;
    }
    d->pending = true;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kAutoSessionPath, kProperties, QStringLiteral("Get"));
    call << kSession << QStringLiteral("Id");
    callAsync(this, d->bus, call, [this](const QDBusMessage &reply) {
        if (failed(reply)) {
            NR_LOG_DEBUG(QStringLiteral("Login session not found"), {QStringLiteral("error"), reply.errorName()});
            answer(false);
            return;
        }
        askSessionPath(qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString());
    });
}

void NRLogindSessionPresence::askSessionPath(const QString &sessionId)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("GetSession"));
    call << sessionId;
    callAsync(this, d->bus, call, [this](const QDBusMessage &reply) {
        const QString path = failed(reply) ? QString() : qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
        if (path.isEmpty()) {
            answer(false);
            return;
        }
        follow(path);
    });
}

void NRLogindSessionPresence::follow(const QString &path)
{
    if (!d->bus.connect(kService, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)))) {
        answer(false);
        return;
    }
    d->path = path;
    d->watching = true;
    answer(true);
    readActive();
}

void NRLogindSessionPresence::answer(bool watching)
{
    d->pending = false;
    Q_EMIT watchAnswered(watching);
}

void NRLogindSessionPresence::readActive()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, d->path, kProperties, QStringLiteral("GetAll"));
    call << kSession;
    callAsync(this, d->bus, call, [this](const QDBusMessage &reply) {
        if (failed(reply))
            return; // unknown: counts as a display
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        d->remote = properties.value(QStringLiteral("Remote")).toBool();
        if (!properties.contains(QStringLiteral("Active")))
            return;
        takeActive(properties.value(QStringLiteral("Active")).toBool());
    });
}

void NRLogindSessionPresence::onPropertiesChanged(const QString &interfaceName, const QVariantMap &changed,
                                                  const QStringList &invalidated)
{
    if (interfaceName != kSession)
        return;
    if (changed.contains(QStringLiteral("Remote")))
        d->remote = changed.value(QStringLiteral("Remote")).toBool();
    if (changed.contains(QStringLiteral("Active")))
        takeActive(changed.value(QStringLiteral("Active")).toBool());
    else if (invalidated.contains(QStringLiteral("Active")))
        readActive();
}

void NRLogindSessionPresence::takeActive(bool active)
{
    if (d->known && d->active == active)
        return;
    const bool first = !d->known;
    d->known = true;
    d->active = active;
    // The first state read is a change only when it takes the display away
    // that was assumed until then.
    if (first && active)
        return;
    Q_EMIT sessionChanged(active ? (d->remote ? RemoteConnect : ConsoleConnect)
                                 : (d->remote ? RemoteDisconnect : ConsoleDisconnect));
}

} // namespace Norvik::Platform
