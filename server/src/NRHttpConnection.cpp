/*
 * Serves HTTP/1.1 requests on one socket as a state machine: Idle, then Head, then the fixed or
 * chunked body states, then Waiting until respond or respondCut is called, and after that Idle,
 * Draining or Closed. onReadyRead dispatches on m_state to readHead, startBody and readBody, and
 * complete() emits requestReady with the parsed request. refuse writes an error, then throws input
 * away for a while before closing. One single-shot timer serves as the idle, request and discard
 * time-out, and onTimeout reads it according to the state. A WebSocket upgrade hands the socket
 * out through upgradeRequested and ends this object.
 */
#include "NRHttpConnection.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace Norvik::Server {

namespace {

// Longest chunk-size or trailer line accepted in a chunked body.
constexpr qint64 kMaxLineBytes = 1024;
// What a refused request may still send (and have thrown away) before the
// connection is cut, so that a well-behaved client can read the refusal.
constexpr qint64 kMaxDiscardBytes = 16LL * 1024 * 1024;
// How long refuse keeps discarding input before the timer closes the connection.
constexpr int kDiscardMs = 2000;
// How often a connection that waits for its answers to drain looks again.
constexpr int kDrainWatchMs = 20;

// code and message are inserted with no JSON escaping, and every call here passes a literal with
// no quotes.
QByteArray errorBody(const char *code, const char *message)
{
    return QByteArrayLiteral("{\"error\":{\"code\":\"") + code + QByteArrayLiteral("\",\"message\":\"") + message
        + QByteArrayLiteral("\"}}");
}

} // namespace

NRHttpConnection::NRHttpConnection(QTcpSocket *socket, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_limits(limits)
{
    // The socket becomes a child, so deleting the connection also deletes it unless it has been
    // handed out for an upgrade.
    m_socket->setParent(this);
    // Nothing is read from the network faster than it is handled: a client
    // that pipelines while an answer is being worked out meets TCP's window.
    m_socket->setReadBufferSize(kMaxHeadBytes);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NRHttpConnection::onTimeout);
    // The timer polls because bytes leaving the kernel queue that unsentBytes counts raise no Qt
    // signal.
    m_drainWatch.setInterval(kDrainWatchMs);
    connect(&m_drainWatch, &QTimer::timeout, this, &NRHttpConnection::onDrained);
    connect(m_socket, &QTcpSocket::readyRead, this, &NRHttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &NRHttpConnection::onDrained);
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &NRHttpConnection::onDrained);
    // However the connection ends, the disconnected signal is what emits finished and deletes this
    // object.
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        m_state = State::Closed;
        m_timer.stop();
        m_drainWatch.stop();
        Q_EMIT finished();
        deleteLater();
    });
    m_timer.start(m_limits.idleTimeoutMs);
    // Bytes that arrived before these connections existed raise no new readyRead, so a queued call
    // reads them.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &NRHttpConnection::onReadyRead, Qt::QueuedConnection);
}

NRHttpConnection::~NRHttpConnection() = default;

QByteArray NRHttpConnection::reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // Codes not listed still get a reason phrase, the generic word Status.
    default: return "Status";
    }
}

void NRHttpConnection::onReadyRead()
{
    // One request per turn of the event loop: a client that pipelines takes
    // turns with every other connection instead of holding the loop for all
    // it sent (an answer given queues the next turn itself).
    bool tookOne = false;
    for (;;) {
        switch (m_state) {
        case State::Idle:
            if (m_socket->bytesAvailable() == 0 || tookOne)
                return;
            tookOne = true;
            m_state = State::Head;
            // The request time-out starts when the first byte of a request is seen and replaces
            // the idle time-out.
            m_timer.start(m_limits.requestTimeoutMs);
            break;
        case State::Head:
            if (!readHead())
                return;
            break;
        case State::FixedBody:
        case State::ChunkSize:
        case State::ChunkData:
        case State::ChunkEnd:
        case State::Trailer:
            if (!readBody())
                return;
            break;
        case State::Discarding: {
            char sink[16384];
            while (m_remaining > 0 && m_socket->bytesAvailable() > 0)
                m_remaining -= qMax<qint64>(1, m_socket->read(sink, sizeof sink));
            // The connection closes once kMaxDiscardBytes have been thrown away; a quieter client
            // is closed instead by the kDiscardMs timer.
            if (m_remaining <= 0)
                closeNow();
            return;
        }
        case State::Waiting:
        case State::Draining:
        case State::Closed:
            return;
        }
    }
}

// Adds up all the bytes that have not yet reached the client: the send queue the kernel holds
// (read through the Linux SIOCOUTQ ioctl, and counted as 0 when that fails) plus what the socket
// still buffers, which for TLS includes both encrypted and plain bytes.
qint64 NRHttpConnection::unsentBytes() const
{
    // Bytes the kernel holds that the client has not acknowledged yet.
    int queued = 0;
    const auto fd = static_cast<int>(m_socket->socketDescriptor());
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0)
        queued = 0;
    if (const auto *tls = qobject_cast<const QSslSocket *>(m_socket))
        return tls->encryptedBytesToWrite() + tls->bytesToWrite() + queued;
    return m_socket->bytesToWrite() + queued;
}

// Leaves Draining for Idle once the unsent bytes fall to kMaxUnsentBytes or below; it is called
// from write signals and from the poll timer.
void NRHttpConnection::onDrained()
{
    if (m_state != State::Draining || !m_socket) {
        m_drainWatch.stop();
        return;
    }
    if (unsentBytes() > kMaxUnsentBytes)
        return;
    m_drainWatch.stop();
    m_state = State::Idle;
    m_timer.start(m_limits.idleTimeoutMs);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &NRHttpConnection::onReadyRead, Qt::QueuedConnection);
}

// Returns true when the state moved on and the loop should go on, and false when it must wait for
// more bytes or has refused or handed out the request.
bool NRHttpConnection::readHead()
{
    // Blank lines before a request line are tolerated.
    while (m_socket->bytesAvailable() >= 2 && m_socket->peek(2) == "\r\n")
        m_socket->skip(2);
    // Only peeked, so a head that is not yet complete stays buffered; since the read buffer is
    // also capped at kMaxHeadBytes, a head with no terminator within that size can never complete
    // and is refused with 431.
    const QByteArray buffered = m_socket->peek(kMaxHeadBytes);
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffered.size() >= kMaxHeadBytes)
            refuse(431, errorBody("HEADERS_TOO_LARGE", "Request head is too large"));
        return false;
    }
    m_request = NRHttpRequest();
    if (!m_request.parseHead(buffered.left(end))) {
        refuse(400, errorBody("BAD_REQUEST", "Malformed request"));
        return false;
    }
    m_request.setRemoteAddress(m_socket->peerAddress());

    if (m_request.method() == NRHttpRequest::Method::Get
        && m_request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // The WebSocket server reads the head itself.
        m_timer.stop();
        m_state = State::Closed;
        // The socket is detached and its buffer limit lifted before hand-off, and m_socket is
        // cleared so that later calls on this object do nothing.
        m_socket->disconnect(this);
        m_socket->setReadBufferSize(0);
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        socket->setParent(nullptr);
        Q_EMIT upgradeRequested(socket, m_request);
        deleteLater();
        return false;
    }
    // Skips the head and its closing blank line, the 4 bytes of "\r\n\r\n".
    m_socket->skip(end + 4);
    return startBody();
}

bool NRHttpConnection::startBody()
{
    m_body.clear();
    m_remaining = 0;
    const bool chunked = m_request.hasHeader("transfer-encoding");
    const bool sized = m_request.hasHeader("content-length");
    if (chunked) {
        // Transfer-Encoding together with Content-Length is refused, and so is any encoding other
        // than plain chunked.
        if (sized || m_request.value("transfer-encoding").toLower() != "chunked") {
            refuse(400, errorBody("BAD_REQUEST", "Unsupported transfer encoding"));
            return false;
        }
        m_state = State::ChunkSize;
    } else if (sized) {
        const QByteArray text = m_request.value("content-length");
        // Digits only and at most 18 of them, so toLongLong cannot overflow a qint64.
        bool ok = !text.isEmpty() && text.size() <= 18;
        for (char c : text)
            ok = ok && c >= '0' && c <= '9';
        if (!ok) {
            refuse(400, errorBody("BAD_REQUEST", "Invalid Content-Length"));
            return false;
        }
        m_remaining = text.toLongLong();
        if (m_remaining > m_limits.maxBodyBytes) {
            refuse(413, errorBody("PAYLOAD_TOO_LARGE", "Request body is too large"));
            return false;
        }
        m_state = State::FixedBody;
    } else {
        complete();
        return true;
    }
    // 100 Continue is sent only when a body is expected and the client is not HTTP/1.0.
    if (m_request.value("expect").compare("100-continue", Qt::CaseInsensitive) == 0 && !m_request.isHttp10())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_timer.start(m_limits.requestTimeoutMs);
    // Content-Length 0 completes at once, since no more bytes will come to drive readBody.
    if (m_state == State::FixedBody && m_remaining == 0)
        complete();
    return true;
}

bool NRHttpConnection::readLine(QByteArray &line)
{
    // A line is read only when it is complete; if more than kMaxLineBytes are buffered without a
    // newline, it is refused.
    if (!m_socket->canReadLine()) {
        if (m_socket->bytesAvailable() > kMaxLineBytes)
            refuse(400, errorBody("BAD_REQUEST", "Malformed chunked body"));
        return false;
    }
    line = m_socket->readLine(kMaxLineBytes + 1);
    // A line longer than the limit comes back without its newline and is refused.
    if (!line.endsWith('\n')) {
        refuse(400, errorBody("BAD_REQUEST", "Malformed chunked body"));
        return false;
    }
    // A bare LF is accepted as a line end as well as CRLF.
    line.chop(line.endsWith("\r\n") ? 2 : 1);
    return true;
}

bool NRHttpConnection::readBody()
{
    switch (m_state) {
    case State::FixedBody:
    case State::ChunkData: {
        // Reads only what is buffered, up to the rest of the body or chunk, and returns false to
        // wait for more.
        const qint64 n = qMin(m_remaining, m_socket->bytesAvailable());
        if (n <= 0)
            return false;
        m_body += m_socket->read(n);
        m_remaining -= n;
        if (m_remaining > 0)
            return false;
        if (m_state == State::FixedBody)
            complete();
        else
            m_state = State::ChunkEnd;
        return true;
    }
    case State::ChunkSize: {
        QByteArray line;
        if (!readLine(line))
            return false;
        // Chunk extensions after ';' are ignored; "1a;x=y" gives a chunk of 26 bytes, and at most
        // 15 hex digits keeps the size within a qint64.
        const qsizetype semicolon = line.indexOf(';');
        const QByteArray hex = (semicolon >= 0 ? line.left(semicolon) : line).trimmed();
        bool ok = !hex.isEmpty() && hex.size() <= 15;
        const qint64 size = ok ? hex.toLongLong(&ok, 16) : 0;
        if (!ok || size < 0) {
            refuse(400, errorBody("BAD_REQUEST", "Malformed chunked body"));
            return false;
        }
        // The limit applies to the body built so far plus this chunk, so many small chunks cannot
        // go beyond it.
        if (m_body.size() + size > m_limits.maxBodyBytes) {
            refuse(413, errorBody("PAYLOAD_TOO_LARGE", "Request body is too large"));
            return false;
        }
        m_remaining = size;
        // A zero-size chunk is the last one; m_remaining is then 0, which the trailer count starts
        // from.
        m_state = size == 0 ? State::Trailer : State::ChunkData;
        return true;
    }
    case State::ChunkEnd: {
        QByteArray line;
        if (!readLine(line))
            return false;
        // The CRLF after a chunk's data must be followed directly by the next size line, with
        // nothing between.
        if (!line.isEmpty()) {
            refuse(400, errorBody("BAD_REQUEST", "Malformed chunked body"));
            return false;
        }
        m_state = State::ChunkSize;
        return true;
    }
    case State::Trailer: {
        QByteArray line;
        if (!readLine(line))
            return false;
        // Trailer fields are read and dropped; their total counts as head.
        m_remaining += line.size() + 2;
        if (m_remaining > kMaxHeadBytes) {
            refuse(431, errorBody("HEADERS_TOO_LARGE", "Request trailer is too large"));
            return false;
        }
        if (line.isEmpty())
            complete();
        return true;
    }
    default:
        return false;
    }
}

void NRHttpConnection::complete()
{
    m_timer.stop();
    // The body is moved into the request, and m_body is left empty for the next request.
    m_request.setBody(std::exchange(m_body, QByteArray()));
    m_keepAlive = m_request.keepAlive();
    // Waiting ignores input and time-outs until respond or respondCut is called.
    m_state = State::Waiting;
    Q_EMIT requestReady(this, m_request);
}

void NRHttpConnection::respond(int status, const QByteArray &body, const Headers &headers, const QByteArray &contentType)
{
    // Calls outside Waiting are ignored, so only the first answer to a request is written.
    if (m_state != State::Waiting || !m_socket)
        return;
    const bool close = !m_keepAlive;
    writeResponse(status, m_request.method() == NRHttpRequest::Method::Head ? QByteArray() : body, headers,
                  contentType, close);
    m_request.setBody({});
    if (close) {
        closeNow();
        return;
    }
    m_timer.start(m_limits.idleTimeoutMs);
    // The idle time-out set above also bounds Draining, and onTimeout aborts a connection still
    // draining when it fires.
    if (unsentBytes() > kMaxUnsentBytes) {
        // The next request waits until the client has taken most of these
        // answers; one that takes none for the idle time-out is cut off.
        m_state = State::Draining;
        m_drainWatch.start();
        return;
    }
    m_state = State::Idle;
    // Bytes of a pipelined request already buffered raise no new readyRead, so a queued call picks
    // them up.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &NRHttpConnection::onReadyRead, Qt::QueuedConnection);
}

// Writes the head with the full Content-Length but only the first cutAfter bytes of the body, then
// closes.
void NRHttpConnection::respondCut(int status, const QByteArray &body, const Headers &headers,
                                  const QByteArray &contentType, qint64 cutAfter)
{
    if (m_state != State::Waiting || !m_socket)
        return;
    writeResponse(status, body, headers, contentType, true, cutAfter);
    m_request.setBody({});
    closeNow();
}

void NRHttpConnection::refuse(int status, const QByteArray &body, const Headers &headers)
{
    if (!m_socket || m_state == State::Closed || m_state == State::Discarding)
        return;
    // Refusals always carry Connection: close and a JSON content type.
    writeResponse(status, body, headers, QByteArrayLiteral("application/json"), true);
    // Whatever the client still sends is thrown away for a short while so that
    // it gets to read the answer instead of a reset connection.
    m_state = State::Discarding;
    m_remaining = kMaxDiscardBytes;
    // A buffer size of 0 lifts the read cap so that discarding can take in everything that
    // arrives.
    m_socket->setReadBufferSize(0);
    m_timer.start(kDiscardMs);
    // A queued call discards what is already buffered, which would raise no new readyRead.
    QMetaObject::invokeMethod(this, &NRHttpConnection::onReadyRead, Qt::QueuedConnection);
}

void NRHttpConnection::writeResponse(int status, const QByteArray &body, const Headers &headers,
                                     const QByteArray &contentType, bool close, qint64 sendBytes)
{
    QByteArray out;
    out.reserve(256 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &h : headers)
        out += h.first + ": " + h.second + "\r\n";
    // 204 and 304 get neither Content-Type nor Content-Length.
    if (status != 204 && status != 304) {
        // Content-Type is left out only for a HEAD answer with an empty body.
        if (!body.isEmpty() || m_request.method() != NRHttpRequest::Method::Head)
            out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    if (close)
        out += "Connection: close\r\n";
    else if (m_request.isHttp10())
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    // A negative sendBytes means the whole body is sent.
    out += sendBytes >= 0 ? body.left(sendBytes) : body;
    m_socket->write(out);
}

void NRHttpConnection::onTimeout()
{
    switch (m_state) {
    case State::Head:
    case State::FixedBody:
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkEnd:
    case State::Trailer:
        // A request not complete in time gets 408 and then the discard period.
        refuse(408, errorBody("REQUEST_TIMEOUT", "Request was not completed in time"));
        break;
    case State::Idle:
    case State::Discarding:
        closeNow();
        break;
    case State::Draining:
        // It reads nothing: no goodbye is waited for either.
        m_state = State::Closed;
        m_drainWatch.stop();
        m_socket->abort();
        break;
    // Waiting has no time-out, since the request is still with its handler; Closed needs nothing.
    case State::Waiting:
    case State::Closed:
        break;
    }
}

void NRHttpConnection::closeNow()
{
    if (!m_socket || m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_timer.stop();
    m_drainWatch.stop();
    // disconnectFromHost closes gracefully once pending writes are flushed; the timer below aborts
    // the connection if that does not happen within 5 seconds.
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        // A client that reads nothing does not keep the connection alive.
        QTimer::singleShot(5000, m_socket, [s = m_socket] { s->abort(); });
    }
}

} // namespace Norvik::Server
