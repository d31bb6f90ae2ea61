#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

namespace Norvik::Server {

// One HTTP/1.1 request as the server read it: method, target, headers, body
// and the caller's address. Header names compare without regard to case.
class NRHttpRequest
{
public:
    using Method = QHttpServerRequest::Method;

    // Parses a request head (request line and header lines, without the blank
    // line that ends it). False for anything that is not a well-formed head.
    bool parseHead(const QByteArray &head);

    Method method() const { return m_method; }
    const QByteArray &methodName() const { return m_methodName; }
    const QUrl &url() const { return m_url; }
    QUrlQuery query() const { return QUrlQuery(m_url); }
    // The first header of that name, empty when absent.
    QByteArray value(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    bool isHttp10() const { return m_http10; }
    // The caller wants the connection kept after the answer.
    bool keepAlive() const;

    const QByteArray &body() const { return m_body; }
    void setBody(QByteArray body) { m_body = std::move(body); }
    QHostAddress remoteAddress() const { return m_remote; }
    void setRemoteAddress(const QHostAddress &a) { m_remote = a; }

private:
    Method m_method = Method::Unknown;
    QByteArray m_methodName;
    QUrl m_url;
    bool m_http10 = false;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    QHostAddress m_remote;
};

} // namespace Norvik::Server
