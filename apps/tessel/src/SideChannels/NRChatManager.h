#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <atomic>

namespace Norvik::Network {
class NRRestClient;
class NRWebSocket;
} // namespace Norvik::Network

namespace Norvik::Hub {

// The technician's end of one session's chat: sends messages to the remote PC
// as chat frames (type 9) on the tab's relay, sealed under the session key when
// there is one, records each in the server's session history, takes the PC's
// messages and keeps the conversation for the chat panel, with an unread count
// while the panel is hidden.
//
// With a session key the PC's messages count only when they arrive sealed
// under it: plain CHAT text and plain or foreign frames could come from the
// relay itself and are ignored.
class NRChatManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPanelVisible READ isPanelVisible WRITE setPanelVisible NOTIFY panelVisibilityChanged)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)

public:
    // The PC can send without end; the conversation keeps the newest entries.
    static constexpr int kMaxEntries = 1000;

    struct Message
    {
        QString id;
        QString sender; // "technician" or "agent"
        QString senderName; // "You" or empty
        QString content;
        qint64 timestamp = 0; // ms since the epoch
    };

    explicit NRChatManager(QObject *parent = nullptr);
    ~NRChatManager() override;

    // The session's AES-256-GCM key, set by the tab's owner.
    QByteArray sessionKey;

    void attach(Network::NRWebSocket *relay, std::atomic<quint32> *sequence, Network::NRRestClient *rest,
                const QString &sessionId);
    void detach();

    Q_INVOKABLE bool sendMessage(const QString &text);
    Q_INVOKABLE void clearMessages();

    bool isPanelVisible() const { return m_panelVisible; }
    void setPanelVisible(bool visible);
    int unreadCount() const { return m_unread; }
    QVariantList messages() const;
    const QList<Message> &chatMessages() const { return m_messages; }

public Q_SLOTS:
    void onRelayTextReceived(const QString &message);
    void onRelayBinaryFrame(const QByteArray &bytes);

Q_SIGNALS:
    void messagesChanged();
    void messageReceived(const QString &sender, const QString &content);
    void panelVisibilityChanged();
    void unreadCountChanged();
    void sendError(const QString &error);

private:
    bool sendFrame(const QString &text);
    void recordInHistory(const QString &text);
    void takeAgentMessage(const QByteArray &json);
    void append(const Message &entry);
    void disconnectRelay();

    QPointer<Network::NRWebSocket> m_relay;
    QList<QMetaObject::Connection> m_relayConnections;
    std::atomic<quint32> *m_sequence = nullptr;
    QPointer<Network::NRRestClient> m_rest;
    QString m_sessionId;
    QList<Message> m_messages;
    bool m_panelVisible = false;
    int m_unread = 0;
};

} // namespace Norvik::Hub
