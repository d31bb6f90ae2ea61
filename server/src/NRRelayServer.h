#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QVariant>

#include "NRRelayFrameReader.h"

#include <array>
#include <deque>
#include <optional>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace Norvik::Server {

class NRSessionStore;

// The session relay: two ends per session (the agent and the technician or
// gateway end), each admitted by a relay token for that session and role, one
// connection per role at a time. Text and binary messages pass unchanged; a
// {"type":"PING"} is answered with {"type":"PONG"} once both ends are joined.
//
// Memory stays bounded whatever the ends do: an end whose unsent output passes
// the output cap stops the reading of its peer until it drains, and is closed
// when it stays above the cap too long; messages held for an end that has not
// joined yet count against a per-end limit, a server-wide budget and an age,
// each charged its bookkeeping besides its bytes; an end's pings are answered
// only while its own unsent output is small, else its reading stops until that
// drains; frames still arriving count against a server-wide budget.
class NRRelayServer : public QObject
{
    Q_OBJECT

public:
    // Close codes of the relay's own (never followed by a client reconnect).
    static constexpr int kCloseSessionEnded = 4000;
    static constexpr int kCloseInvalidToken = 4001;
    static constexpr int kCloseWrongRole = 4003;
    static constexpr int kCloseTooSlow = 4008;
    static constexpr int kCloseRoleTaken = 4009;
    static constexpr int kCloseSessionClosed = 4010;
    static constexpr int kCloseHeldBudget = 4013;

    static constexpr qint64 kMaxMessageBytes = 64LL * 1024 * 1024;
    // What one end may send before its peer joins; the rest is refused.
    static constexpr qint64 kMaxHeldBytes = 32LL * 1024 * 1024;
    // What a held message costs besides its bytes: its record, the list slot
    // and the allocation of its bytes.
    static constexpr qint64 kHeldOverheadBytes = 128;
    // An end's unsent output above which its pings wait for an answer and
    // its reading stops.
    static constexpr qint64 kPingAnswerBytes = 64 * 1024;

    struct Limits
    {
        qint64 outputCapBytes = 16LL * 1024 * 1024;   // an end's unsent output that pauses its peer
        qint64 outputResumeBytes = 4LL * 1024 * 1024; // ... until it is below this again
        int stallTimeoutMs = 30000;                   // above the cap this long: the end is closed
        qint64 heldBudgetBytes = 256LL * 1024 * 1024; // all held messages of the server
        int heldTtlMs = 60000;                        // held messages older than this are dropped
        qint64 unfinishedBudgetBytes = 128LL * 1024 * 1024; // all frames of the server still arriving
    };

    NRRelayServer(NRSessionStore &sessions, QObject *parent = nullptr);
    ~NRRelayServer() override;

    void setLimits(const Limits &limits) { m_limits = limits; }
    bool listen(const QString &address, quint16 port, const std::optional<QSslConfiguration> &tls);
    bool isSecure() const;

    // Closes both ends of a session with kCloseSessionEnded.
    void endSession(const QString &sessionId, const QString &reason);
    int connectedEnds(const QString &sessionId) const;
    // Whether the end of `role` of that session is connected now.
    bool isPresent(const QString &sessionId, const QString &role) const;
    // Closes the one end of `role` ("agent", "technician", "gateway") with the
    // given code and reason, as a network drop or a relay refusal would; false
    // when that end is not connected.
    bool dropRole(const QString &sessionId, const QString &role, int code, const QString &reason);
    // Tests: a text message of the relay's own to every end present (as the
    // relay announces its recording); gives how many ends it reached.
    int sendToEnds(const QString &sessionId, const QString &text);
    // Bytes of messages each end sent, counted only once switched on (the
    // test hooks do): per session, [0] from the agent, [1] from the other end.
    void setCountBytes(bool on) { m_countBytes = on; }
    std::array<qint64, 2> relayedBytes(const QString &sessionId) const { return m_relayedBytes.value(sessionId, {0, 0}); }
    // Sessions of the technician with one end joined that wait for the other.
    int waitingSessions(const QString &technicianId) const;
    qint64 heldBytes() const { return m_heldTotal; }

Q_SIGNALS:
    // The technician end of a remote-control session joined or left (a
    // dropped or closed socket alike; not when the session itself ended).
    void technicianJoined(const QString &sessionId);
    void technicianLeft(const QString &sessionId);

private:
    struct Held
    {
        bool binary = false;
        QByteArray data;
        qint64 at = 0; // ms on m_clock
    };
    struct End
    {
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> tcp;
        bool pingWaiting = false;
        bool paused = false;       // its reading stopped because the peer is behind
        qint64 aboveCapSince = -1; // ms on m_clock while its own output is above the cap
        qint64 lastPending = -1;   // its unsent output at the last watch
        // ms on m_clock since its reading stopped for answers to its own pings
        // that it does not read; -1 while it reads.
        qint64 ownOutputSince = -1;
        QMetaObject::Connection drainWatch; // while its reading waits for its output
        bool pongOwed = false; // the latest WebSocket ping, answered once its output drains
        QByteArray owedPongPayload;
        // A deque: a flood of small messages appends hundreds of thousands,
        // which a contiguous list would copy over and over as it grows.
        std::deque<Held> held;
        qint64 heldBytes = 0; // what its held messages cost, bookkeeping included
        int droppedUnreported = 0; // held messages refused since the last log record
        qint64 droppedLoggedAt = -1;
        // ms on m_clock until which it is not read after a message of it was
        // dropped for the held budget; -1 while it is read.
        qint64 droppingUntil = -1;
        qint64 unfinishedBytes = 0; // bytes of frames it has not finished sending
        // Once joined, the relay reads the end's frames from its TCP socket
        // itself (the WebSocket only did the handshake and still closes).
        bool ownReading = false;
        bool readTurnQueued = false; // the rest of what it sent is read on the next turn of the event loop
        NRRelayFrameReader reader{kMaxMessageBytes};
        QString closeReason; // what the end gave when it closed
    };
    struct Room
    {
        End ends[2]; // 0 agent, 1 technician or gateway
        QString technicianId;
        // A remote-control session: its ends are told who is present
        // (PEERS_UPDATED). Gateway tunnels carry another protocol.
        bool announcesPeers = false;
    };
    struct Member
    {
        QString sessionId;
        int slot = 0;
    };
    struct RefusalLog
    {
        qint64 lastAt = -1;
        int unreported = 0;
    };

    void onNewConnection();
    void admit(QWebSocket *socket);
    void onText(QWebSocket *socket, const QString &text);
    void onBinary(QWebSocket *socket, const QByteArray &data);
    void onDisconnected(QWebSocket *socket);
    void forward(QWebSocket *from, bool binary, const QByteArray &data);
    void takeOver(QWebSocket *socket, End &end);
    void readFrom(QWebSocket *socket, QTcpSocket *tcp);
    void nextReadTurn(QWebSocket *socket, QTcpSocket *tcp);
    bool answerPing(Room &room, int slot, QByteArrayView text);
    bool mayAnswer(End &end);
    void answerOwed(End &end, const End &peer);
    void ownOutputDrained(QWebSocket *socket);
    void countUnfinished(const QString &sessionId, int slot, End &end, QTcpSocket *tcp);
    bool outputAboveCap(const QString &sessionId, End &src, End &dst, qint64 unwritten);
    void hold(const QString &sessionId, End &end, bool binary, const QByteArray &data);
    void joined(Room &room);
    static void announcePeers(const Room &room);
    void detach(const QString &sessionId, int slot, int code, const QString &reason);
    void clearHeld(End &end);
    void dropStaleHeld();
    void setPaused(End &end, bool paused);
    void setAwaitingOwnOutput(End &end, bool waiting);
    void applyReading(End &end, bool wasStopped);
    static bool readingStopped(const End &end) { return end.paused || end.ownOutputSince >= 0 || end.droppingUntil >= 0; }
    void watchOutput();
    void refuse(QWebSocket *socket, int code, const QString &reason);
    static void closeSoon(QWebSocket *socket, int code, const QString &reason, int graceMs = 5000);
    QTcpSocket *tcpOf(QWebSocket *socket) const;
    static qint64 pendingOutput(const End &end);
    static int slotForRole(const QString &role);

    NRSessionStore &m_sessions;
    Limits m_limits;
    QWebSocketServer *m_server = nullptr;
    QHash<QString, Room> m_rooms;
    QHash<QWebSocket *, Member> m_members;
    qint64 m_heldTotal = 0;
    qint64 m_unfinishedTotal = 0;
    QElapsedTimer m_clock;
    QTimer m_outputWatch; // runs while some end is paused or above the cap
    QTimer m_heldWatch;   // runs while messages are held
    QHash<QHostAddress, RefusalLog> m_refusals;
    bool m_countBytes = false;
    QHash<QString, std::array<qint64, 2>> m_relayedBytes;
};

} // namespace Norvik::Server
