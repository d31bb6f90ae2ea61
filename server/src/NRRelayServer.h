#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QVariant>

#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace Norvik::Server {

class NRSessionStore;

// The session relay: two ends per session (the agent and the technician or
// gateway end), each admitted by a relay token for that session and role, one
// connection per role at a time. Text and binary messages pass unchanged; a
// {"type":"PING"} is answered with {"type":"PONG"} once both ends are joined.
class NRRelayServer : public QObject
{
    Q_OBJECT

public:
    // Close codes of the relay's own (never followed by a client reconnect).
    static constexpr int kCloseSessionEnded = 4000;
    static constexpr int kCloseInvalidToken = 4001;
    static constexpr int kCloseWrongRole = 4003;
    static constexpr int kCloseRoleTaken = 4009;
    static constexpr int kCloseSessionClosed = 4010;

    static constexpr qint64 kMaxMessageBytes = 64LL * 1024 * 1024;
    // What one end may send before its peer joins; the rest is refused.
    static constexpr qint64 kMaxHeldBytes = 32LL * 1024 * 1024;

    NRRelayServer(NRSessionStore &sessions, QObject *parent = nullptr);
    ~NRRelayServer() override;

    bool listen(const QString &address, quint16 port, const std::optional<QSslConfiguration> &tls);
    bool isSecure() const;

    // Closes both ends of a session with kCloseSessionEnded.
    void endSession(const QString &sessionId, const QString &reason);
    int connectedEnds(const QString &sessionId) const;

private:
    struct Held
    {
        bool binary = false;
        QByteArray data;
    };
    struct End
    {
        QPointer<QWebSocket> socket;
        bool pingWaiting = false;
        QList<Held> held;
        qint64 heldBytes = 0;
    };
    struct Room
    {
        End ends[2]; // 0 agent, 1 technician or gateway
    };
    struct Member
    {
        QString sessionId;
        int slot = 0;
    };

    void onNewConnection();
    void admit(QWebSocket *socket);
    void onText(QWebSocket *socket, const QString &text);
    void onBinary(QWebSocket *socket, const QByteArray &data);
    void onDisconnected(QWebSocket *socket);
    void forward(QWebSocket *from, bool binary, const QByteArray &data);
    void joined(Room &room);
    static void refuse(QWebSocket *socket, int code, const QString &reason);
    static void closeSoon(QWebSocket *socket, int code, const QString &reason);
    static int slotForRole(const QString &role);

    NRSessionStore &m_sessions;
    QWebSocketServer *m_server = nullptr;
    QHash<QString, Room> m_rooms;
    QHash<QWebSocket *, Member> m_members;
};

} // namespace Norvik::Server
