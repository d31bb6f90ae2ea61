#include "ScriptedHttpServer.h"

#include <QJsonDocument>
#include <QTcpSocket>

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

ScriptedReply ScriptedReply::json(int status, const QJsonObject &object)
{
    return raw(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

ScriptedReply ScriptedReply::raw(int status, const QByteArray &body)
{
    ScriptedReply r;
    r.status = status;
    r.body = body;
    return r;
}

ScriptedReply ScriptedReply::hold()
{
    ScriptedReply r;
    r.kind = Kind::Hold;
    return r;
}

ScriptedReply ScriptedReply::truncated(int status, const QByteArray &partialBody, int declaredLength)
{
    ScriptedReply r = raw(status, partialBody);
    r.kind = Kind::Truncate;
    r.declaredLength = declaredLength;
    return r;
}

ScriptedReply ScriptedReply::close()
{
    ScriptedReply r;
    r.kind = Kind::Close;
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
    m_handler = [](const RecordedRequest &) { return ScriptedReply::json(200, {}); };
}

bool ScriptedHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedHttpServer::port() const
{
    return m_server.serverPort();
}

QString ScriptedHttpServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QList<RecordedRequest> ScriptedHttpServer::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : requests) {
        if (r.path() == path)
            out.append(r);
    }
    return out;
}

void ScriptedHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.version = requestLine.value(2);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        const qsizetype total = headerEnd + 4 + contentLength;
        if (buffer.size() < total)
            return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.remove(0, total);

        const int index = int(requests.size());
        requests.append(request);
        const ScriptedReply reply = m_handler(request);
        if (reply.kind == ScriptedReply::Kind::Hold)
            m_held.insert(index, socket);
        else
            send(socket, reply);
        Q_EMIT requestReceived(index);
        if (reply.kind == ScriptedReply::Kind::Close || reply.kind == ScriptedReply::Kind::Truncate)
            return;
    }
}

void ScriptedHttpServer::answer(int requestIndex, const ScriptedReply &reply)
{
    const QPointer<QTcpSocket> socket = m_held.take(requestIndex);
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        send(socket, reply);
}

void ScriptedHttpServer::send(QTcpSocket *socket, const ScriptedReply &reply)
{
    if (reply.kind == ScriptedReply::Kind::Close) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    out += "Content-Type: application/json\r\n";
    const qsizetype length = reply.kind == ScriptedReply::Kind::Truncate ? reply.declaredLength : reply.body.size();
    if (reply.status != 204 && reply.status != 304)
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    if (reply.status != 204 && reply.status != 304)
        out += reply.body;
    socket->write(out);
    if (reply.kind == ScriptedReply::Kind::Truncate) {
        socket->flush();
        socket->disconnectFromHost();
    }
}
