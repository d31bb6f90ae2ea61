#pragma once

#include "NRHttpRequest.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

class QTcpSocket;

namespace Norvik::Server {

// One client connection of the HTTP server. Reads requests one after the
// other without ever holding more than the limits allow: a head of at most
// kMaxHeadBytes, a body of at most the configured maximum (refused on its
// declared length before any of it is read, or as soon as a chunked body
// passes it), each within the request time-out; an idle connection is closed.
// While more than kMaxUnsentBytes of answers wait to go out, nothing more is
// read: a client that pipelines requests and reads no answers meets TCP's
// window instead of growing the server's memory. What waits in the kernel's
// send queue counts too, or a client that reads nothing would have the server
// work out answers until the kernel's buffer (grown to megabytes) is full.
// A WebSocket upgrade request is handed on with its head still unread.
class NRHttpConnection : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Limits
    {
        qint64 maxBodyBytes = 1024 * 1024;
        int requestTimeoutMs = 10000; // head, and then body, must arrive within it
        int idleTimeoutMs = 60000;    // between requests
    };

    static constexpr qint64 kMaxHeadBytes = 64 * 1024;
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;

    // Takes ownership of the connected socket.
    NRHttpConnection(QTcpSocket *socket, const Limits &limits, QObject *parent = nullptr);
    ~NRHttpConnection() override;

    // Answers the request last handed out by requestReady and reads the next.
    void respond(int status, const QByteArray &body, const Headers &headers = {},
                 const QByteArray &contentType = QByteArrayLiteral("application/json"));
    // Test hooks: announces the whole body, sends only its first `cutAfter`
    // bytes and closes, as a transfer that broke off.
    void respondCut(int status, const QByteArray &body, const Headers &headers, const QByteArray &contentType,
                    qint64 cutAfter);
    // Answers without reading anything more and closes.
    void refuse(int status, const QByteArray &body, const Headers &headers = {});
    QTcpSocket *socket() const { return m_socket; }

    static QByteArray reasonPhrase(int status);

Q_SIGNALS:
    void requestReady(Norvik::Server::NRHttpConnection *connection, const Norvik::Server::NRHttpRequest &request);
    // The socket (with the upgrade head unread) now belongs to the receiver,
    // which gets the parsed head too; this connection object deletes itself.
    void upgradeRequested(QTcpSocket *socket, const Norvik::Server::NRHttpRequest &request);
    // The connection is over; the object deletes itself.
    void finished();

private:
    enum class State { Idle, Head, FixedBody, ChunkSize, ChunkData, ChunkEnd, Trailer, Waiting, Draining, Discarding, Closed };

    void onReadyRead();
    void onDrained();
    qint64 unsentBytes() const;
    bool readHead();
    bool startBody();
    bool readBody();
    bool readLine(QByteArray &line);
    void complete();
    void onTimeout();
    void closeNow();
    void writeResponse(int status, const QByteArray &body, const Headers &headers, const QByteArray &contentType,
                       bool close, qint64 sendBytes = -1);

    QTcpSocket *m_socket;
    Limits m_limits;
    State m_state = State::Idle;
    NRHttpRequest m_request;
    QByteArray m_body;
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    QTimer m_timer;
    QTimer m_drainWatch; // while Draining: the kernel's queue tells nobody when it drains
};

} // namespace Norvik::Server
