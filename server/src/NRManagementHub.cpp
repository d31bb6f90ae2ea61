/*
 * Holds authenticated WebSocket management channels by device id. adopt() takes ownership of an
 * upgraded socket, checks its path and its device or agent secret, closes any earlier channel of
 * the same device and wires text frames to onText(), which emits parsed JSON objects. push() and
 * pushText() send to every connected channel of a device and drop() closes them, each returning
 * how many sockets it reached. Entries leave the table when their socket reports disconnected.
 */
#include "NRManagementHub.h"

#include "NRDeviceStore.h"

#include "Norvik/Core/NRLogger.h"

#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace Norvik::Server {

NRManagementHub::NRManagementHub(NRDeviceStore &devices, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
{
}

NRManagementHub::~NRManagementHub()
{
    // Cut off before the child sockets are destroyed, so their disconnected signals cannot run
    // this hub's handlers mid-destruction.
    for (QWebSocket *s : std::as_const(m_byDevice))
        s->disconnect(this);
}

void NRManagementHub::adopt(QWebSocket *socket)
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    // Every socket, accepted or refused, deletes itself once disconnected.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);

    const auto refuse = [socket](int code, const QString &reason) {
        NR_LOG_WARN(QStringLiteral("Management channel refused"), {QStringLiteral("code"), code},
                    {QStringLiteral("reason"), reason});
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
        // If the peer never completes the close handshake, the socket is aborted after five
        // seconds; the timer is tied to the socket and goes with it.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    };

    const QUrl url = socket->requestUrl();
    if (url.path() != QLatin1String("/management")) {
        refuse(kCloseUnknownPath, QStringLiteral("Unknown path"));
        return;
    }
    const QUrlQuery query(url);
    const QNetworkRequest request = socket->request();
    std::optional<NRDevice> device;
    // A deviceId query item takes precedence over fingerprint; with neither, device stays empty
    // and the socket is refused.
    if (query.hasQueryItem(QStringLiteral("deviceId"))) {
        device = m_devices.checkDeviceSecret(query.queryItemValue(QStringLiteral("deviceId"), QUrl::FullyDecoded),
                                             QString::fromUtf8(request.rawHeader("X-NR-Device-Secret")));
    } else if (query.hasQueryItem(QStringLiteral("fingerprint"))) {
        device = m_devices.checkAgentSecret(query.queryItemValue(QStringLiteral("fingerprint"), QUrl::FullyDecoded),
                                            QString::fromUtf8(request.rawHeader("X-NR-Agent-Secret")));
    }
    if (!device) {
        refuse(kCloseUnauthorized, QStringLiteral("Invalid device credentials"));
        return;
    }

    const QString deviceId = device->id;
    const auto older = m_byDevice.values(deviceId);
    for (QWebSocket *old : older) {
        // Removed by socket as well as id so only the old entry goes, and disconnected from the
        // hub first so its closing neither reaches onText() nor runs its own removal handler.
        m_byDevice.remove(deviceId, old);
        old->disconnect(this);
        NR_LOG_INFO(QStringLiteral("Management channel replaced by a newer one"), {QStringLiteral("deviceId"), deviceId});
        old->close(static_cast<QWebSocketProtocol::CloseCode>(kCloseReplaced), QStringLiteral("Replaced by a newer channel"));
        QTimer::singleShot(5000, old, [old] { old->abort(); });
    }
    m_byDevice.insert(deviceId, socket);
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &t) { onText(socket, t); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket, deviceId] {
        m_byDevice.remove(deviceId, socket);
        NR_LOG_INFO(QStringLiteral("Management channel closed"), {QStringLiteral("deviceId"), deviceId});
    });
    NR_LOG_INFO(QStringLiteral("Management channel open"), {QStringLiteral("deviceId"), deviceId});
}

void NRManagementHub::onText(QWebSocket *socket, const QString &text)
{
    // A linear reverse lookup from socket to device id.
    const QString deviceId = m_byDevice.key(socket);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        NR_LOG_WARN(QStringLiteral("Management message is not a JSON object"), {QStringLiteral("deviceId"), deviceId});
        return;
    }
    NR_LOG_DEBUG(QStringLiteral("Management message"), {QStringLiteral("deviceId"), deviceId},
                 {QStringLiteral("type"), doc.object().value(QLatin1String("type")).toString()});
    Q_EMIT messageReceived(deviceId, doc.object());
}

int NRManagementHub::push(const QString &deviceId, const QJsonObject &message)
{
    return pushText(deviceId, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

int NRManagementHub::drop(const QString &deviceId, QWebSocketProtocol::CloseCode code, const QString &reason)
{
    int closed = 0;
    const auto sockets = m_byDevice.values(deviceId);
    for (QWebSocket *s : sockets) {
        // Only connected sockets are closed and counted; the table entry leaves later, when
        // disconnected fires.
        if (s->state() == QAbstractSocket::ConnectedState) {
            s->close(code, reason);
            ++closed;
        }
    }
    return closed;
}

int NRManagementHub::pushText(const QString &deviceId, const QString &text)
{
    int reached = 0;
    const auto sockets = m_byDevice.values(deviceId);
    for (QWebSocket *s : sockets) {
        // A channel counts as reached when it is connected and sendTextMessage() reports bytes
        // queued, not when the device has read them.
        if (s->state() == QAbstractSocket::ConnectedState && s->sendTextMessage(text) > 0)
            ++reached;
    }
    return reached;
}

} // namespace Norvik::Server
