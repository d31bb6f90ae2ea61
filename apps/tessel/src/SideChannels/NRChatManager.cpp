/*
 * Runs one session's chat on the technician's side. attach wires the relay's text and binary
 * signals in. sendMessage sends a frame, asks the server to record the text and adds it to the
 * conversation. Messages from the PC go through the frame or text check into takeAgentMessage and
 * then append. append is the single place that trims the conversation to kMaxEntries and counts
 * unread messages.
 */
#include "SideChannels/NRChatManager.h"

#include "SideChannels/NRInboundSideFrame.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRRestClient.h"
#include "Norvik/Network/NRRestResponse.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QVariantMap>

namespace Norvik::Hub {

namespace {

constexpr quint8 kChatFrame = quint8(Network::NRFrameType::Chat);

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

NRChatManager::NRChatManager(QObject *parent)
    : QObject(parent)
{
}

NRChatManager::~NRChatManager() = default;

void NRChatManager::disconnectRelay()
{
    // Only drops the connections attach made, not any others on the relay.
    for (const QMetaObject::Connection &c : std::as_const(m_relayConnections))
        QObject::disconnect(c);
    m_relayConnections.clear();
}

void NRChatManager::attach(Network::NRWebSocket *relay, std::atomic<quint32> *sequence, Network::NRRestClient *rest,
                           const QString &sessionId)
{
    // Disconnecting first keeps a second attach from delivering each message twice.
    disconnectRelay();
    m_relay = relay;
    m_sequence = sequence;
    m_rest = rest;
    m_sessionId = sessionId;
    // With a null relay the counter, REST client and session id are still stored.
    if (!relay)
        return;
    m_relayConnections.append(
        connect(relay, &Network::NRWebSocket::textMessageReceived, this, &NRChatManager::onRelayTextReceived));
    m_relayConnections.append(
        connect(relay, &Network::NRWebSocket::binaryFrameReceived, this, &NRChatManager::onRelayBinaryFrame));
}

void NRChatManager::detach()
{
    disconnectRelay();
    m_relay = nullptr;
    // The REST client and session id are kept, so history calls still have a target.
    m_sequence = nullptr;
}

bool NRChatManager::sendMessage(const QString &text)
{
    // Whitespace-only text is refused, but accepted text is sent untrimmed.
    if (text.trimmed().isEmpty())
        return false;
    // History and the conversation are updated only after the frame was accepted.
    if (!sendFrame(text)) {
        Q_EMIT sendError(QCoreApplication::translate(
            "NRSessionFailure", "Could not send the chat message. The session is not connected."));
        return false;
    }
    recordInHistory(text);
    append({newId(), QStringLiteral("technician"), QStringLiteral("You"), text,
            QDateTime::currentMSecsSinceEpoch()});
    return true;
}

bool NRChatManager::sendFrame(const QString &text)
{
    if (!m_relay || !m_sequence || !m_relay->isConnected())
        return false;
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("CHAT")},
                              {QStringLiteral("text"), text},
                              {QStringLiteral("sender"), QStringLiteral("technician")}};
    const QByteArray frame = Network::NRFrameCodec::encodeOrSealFrame(
        *m_sequence, kChatFrame, QJsonDocument(message).toJson(QJsonDocument::Compact), sessionKey);
    // False when the frame could not be built or the socket refused it.
    return !frame.isEmpty() && m_relay->sendBinaryFrameUnthrottled(frame);
}

void NRChatManager::recordInHistory(const QString &text)
{
    if (!m_rest || m_sessionId.isEmpty())
        return;
    // The id is copied so the log names the session the post was made for, even if attach changes
    // it before the reply.
    const QString sessionId = m_sessionId;
    m_rest->post(Network::NRRestClient::formatPath(QStringLiteral("/sessions/%1/chat"), {sessionId}),
                 QJsonObject{{QStringLiteral("message"), text}})
        .then(this, [sessionId](const Network::NRRestResponse &reply) {
            // Any 2xx status with no error is success. A failure is only logged and the message
            // stays in the conversation.
            if (reply.status >= 200 && reply.status <= 299 && reply.error.isEmpty())
                return;
            NR_LOG_INFO(QStringLiteral("Chat message not recorded in the session history"),
                        {QStringLiteral("sessionId"), sessionId}, {QStringLiteral("status"), reply.status});
        });
}

void NRChatManager::onRelayTextReceived(const QString &message)
{
    // In a keyed session every plain text is dropped. The warning is only logged when it claims to
    // be CHAT.
    if (!sessionKey.isEmpty()) {
        const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
        if (o.value(QStringLiteral("type")).toString() == QLatin1String("CHAT"))
            NR_LOG_WARN(QStringLiteral("Chat message from the PC ignored"),
                        {QStringLiteral("reason"), QStringLiteral("plain text in a keyed session")},
                        {QStringLiteral("sessionId"), m_sessionId});
        return;
    }
    // Without a key, text messages are read as JSON chat.
    takeAgentMessage(message.toUtf8());
}

void NRChatManager::onRelayBinaryFrame(const QByteArray &bytes)
{
    const NRInboundSideFrame in = NRInboundSideFrame::open(bytes, kChatFrame, sessionKey);
    if (in.outcome == NRInboundSideFrame::Outcome::Refused) {
        NR_LOG_WARN(QStringLiteral("Chat message from the PC ignored"), {QStringLiteral("reason"), in.reason},
                    {QStringLiteral("sessionId"), m_sessionId});
        return;
    }
    // Frames of other types come back as Other and are ignored quietly.
    if (in.outcome == NRInboundSideFrame::Outcome::Opened)
        takeAgentMessage(in.payload);
}

void NRChatManager::takeAgentMessage(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("type")).toString() != QLatin1String("CHAT"))
        return;
    const QString text = o.value(QStringLiteral("text")).toString();
    if (text.isEmpty())
        return;
    // Messages that name the technician as sender are dropped, so a relayed copy of our own
    // message is not shown twice.
    if (o.value(QStringLiteral("sender")).toString() == QLatin1String("technician"))
        return;
    NR_LOG_INFO(QStringLiteral("Chat message received from the PC"), {QStringLiteral("sessionId"), m_sessionId},
                {QStringLiteral("length"), qint64(text.size())});
    append({newId(), QStringLiteral("agent"), QString(), text, QDateTime::currentMSecsSinceEpoch()});
}

void NRChatManager::append(const Message &entry)
{
    m_messages.append(entry);
    // For example, at 1001 entries the oldest one is removed.
    if (m_messages.size() > kMaxEntries)
        m_messages.remove(0, m_messages.size() - kMaxEntries);
    Q_EMIT messagesChanged();
    // Never more unread than the conversation can show.
    if (!m_panelVisible && entry.sender != QLatin1String("technician") && m_unread < kMaxEntries) {
        ++m_unread;
        Q_EMIT unreadCountChanged();
    }
    // Emitted for the technician's own messages too, not only the PC's.
    Q_EMIT messageReceived(entry.sender, entry.content);
}

void NRChatManager::setPanelVisible(bool visible)
{
    if (m_panelVisible == visible)
        return;
    m_panelVisible = visible;
    // Showing the panel resets the unread count.
    if (visible && m_unread != 0) {
        m_unread = 0;
        Q_EMIT unreadCountChanged();
    }
    Q_EMIT panelVisibilityChanged();
}

void NRChatManager::clearMessages()
{
    m_messages.clear();
    m_unread = 0;
    // Both signals fire even if the conversation was already empty.
    Q_EMIT messagesChanged();
    Q_EMIT unreadCountChanged();
}

QVariantList NRChatManager::messages() const
{
    QVariantList out;
    out.reserve(m_messages.size());
    for (const Message &m : m_messages) {
        out.append(QVariantMap{{QStringLiteral("id"), m.id},
                               {QStringLiteral("sender"), m.sender},
                               {QStringLiteral("senderName"), m.senderName},
                               {QStringLiteral("content"), m.content},
                               {QStringLiteral("timestamp"), m.timestamp}});
    }
    return out;
}

} // namespace Norvik::Hub
