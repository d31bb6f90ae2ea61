/*
 * Turns a raw request head into a method, an origin-form URL and an ordered list of headers,
 * refusing anything outside the grammar checked here. Header names are stored lowercased, so
 * value(), hasHeader() and keepAlive() compare by plain equality while scanning the list in order.
 */
#include "NRHttpRequest.h"

#include <cstring>

namespace Norvik::Server {

namespace {

NRHttpRequest::Method methodOf(const QByteArray &name)
{
    using M = NRHttpRequest::Method;
    static const struct { const char *name; M method; } known[] = {
        {"GET", M::Get}, {"POST", M::Post}, {"PUT", M::Put}, {"DELETE", M::Delete},
        {"PATCH", M::Patch}, {"HEAD", M::Head}, {"OPTIONS", M::Options}, {"TRACE", M::Trace},
        {"CONNECT", M::Connect},
    };
    for (const auto &k : known) {
        if (name == k.name)
            return k.method;
    }
    return M::Unknown;
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // A token byte is printable ASCII other than space and the listed separators; control
        // bytes, DEL and any byte with the high bit set fail.
        if (u <= 0x20 || u >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c))
            return false;
    }
    return true;
}

} // namespace

bool NRHttpRequest::parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    QByteArray requestLine = lines.first();
    if (requestLine.endsWith('\r'))
        requestLine.chop(1);
    // Single spaces only: "GET  / HTTP/1.1" with two spaces splits into four parts and is refused.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return false;
    if (parts[2] == "HTTP/1.1")
        m_http10 = false;
    else if (parts[2] == "HTTP/1.0")
        m_http10 = true;
    else
        return false;
    m_methodName = parts[0];
    m_method = methodOf(parts[0]);
    // Origin form only ("/path?query"): the server is no proxy.
    if (!parts[1].startsWith('/'))
        return false;
    // The target gets a fixed scheme and host in front so QUrl parses it as path and query; strict
    // mode makes malformed encodings fail isValid().
    m_url = QUrl::fromEncoded(QByteArrayLiteral("http://localhost") + parts[1], QUrl::StrictMode);
    if (!m_url.isValid())
        return false;

    m_headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Folded (obsolete) continuation lines and nameless headers are refused.
        if (colon <= 0 || !isToken(line.left(colon)))
            return false;
        // Repeated names are kept in arrival order; value() returns the first.
        m_headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

QByteArray NRHttpRequest::value(const QByteArray &name) const
{
    const QByteArray key = name.toLower();
    for (const auto &h : m_headers) {
        if (h.first == key)
            return h.second;
    }
    return {};
}

bool NRHttpRequest::hasHeader(const QByteArray &name) const
{
    const QByteArray key = name.toLower();
    for (const auto &h : m_headers) {
        if (h.first == key)
            return true;
    }
    return false;
}

bool NRHttpRequest::keepAlive() const
{
    // HTTP/1.0 keeps the connection only when keep-alive is asked for, HTTP/1.1 unless close
    // appears; the test is a substring match, so "Keep-Alive, Upgrade" counts.
    const QByteArray connection = value("connection").toLower();
    if (m_http10)
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

} // namespace Norvik::Server
