#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMetaType>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// One HTTP/1.1 request as it arrived on the wire.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const;
    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
};

// What the responder does with one request.
struct ScriptedReply
{
    enum class Kind {
        Respond,  // status line, headers and the whole body
        Hold,     // keep the request open; the test answers it later (or never)
        Truncate, // announce more body than is sent, then close the connection
        Close,    // close the connection without any answer
    };
    Kind kind = Kind::Respond;
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int declaredLength = -1;

    static ScriptedReply json(int status, const QJsonObject &object);
    static ScriptedReply raw(int status, const QByteArray &body);
    static ScriptedReply hold();
    static ScriptedReply truncated(int status, const QByteArray &partialBody, int declaredLength);
    static ScriptedReply close();
};
Q_DECLARE_METATYPE(ScriptedReply)

// A scripted HTTP responder on loopback: records every request and answers
// each with what the handler returns.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &)>;

    explicit ScriptedHttpServer(QObject *parent = nullptr);

    bool listen();
    quint16 port() const;
    QString origin() const;
    QString apiBase() const { return origin() + QStringLiteral("/api/v1"); }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers a request that the handler held.
    void answer(int requestIndex, const ScriptedReply &reply);

    QList<RecordedRequest> requests;
    // Requests whose path (query excluded) equals the given one, in arrival order.
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    int countTo(const QByteArray &path) const { return int(requestsTo(path).size()); }

Q_SIGNALS:
    void requestReceived(int index);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void send(QTcpSocket *socket, const ScriptedReply &reply);

    QTcpServer m_server;
    Handler m_handler;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<int, QPointer<QTcpSocket>> m_held;
};
