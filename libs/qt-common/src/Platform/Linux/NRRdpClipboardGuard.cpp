// X11 and /proc form of the guard: the clipboard-change notice is the XFixes
// selection event on CLIPBOARD, the tunnel is a row of /proc/net/tcp{,6} held
// by one of this process's sockets, and the RDP session's clipboard process is
// xrdp's channel server.

#include "Norvik/Platform/NRRdpClipboardGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Norvik::Hub {

namespace {

constexpr quint16 kDefaultRdpPort = 3389;
constexpr int kTcpEstablished = 1;
constexpr int kReadWaits = 10;
constexpr int kReadWaitMs = 20;
// A clipboard owner streaming without end must not fill this process's memory.
constexpr qsizetype kMaxClipboardBytes = 64 * 1024 * 1024;

// The XFixes selection event as the server sends it.
struct SelectionNotifyEvent
{
    quint8 responseType;
    quint8 subtype;
    quint16 sequence;
    quint32 window;
    quint32 owner;
    quint32 selection;
    quint32 timestamp;
    quint32 selectionTimestamp;
};

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Connection
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    ~Connection() { xcb_disconnect(c); }
    bool ok() const { return c && !xcb_connection_has_error(c); }
};

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The next event that `matches`, waiting at most kReadWaits times kReadWaitMs
// with nothing matching; null on silence or a broken connection.
template<typename Match>
Reply<xcb_generic_event_t> waitForEvent(xcb_connection_t *c, Match matches)
{
    int waits = 0;
    for (;;) {
        while (xcb_generic_event_t *raw = xcb_poll_for_event(c)) {
            Reply<xcb_generic_event_t> event(raw);
            if (matches(event.get()))
                return event;
        }
        if (xcb_connection_has_error(c) || waits++ >= kReadWaits)
            return nullptr;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, kReadWaitMs);
    }
}

Reply<xcb_get_property_reply_t> takeProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxClipboardBytes / 4), nullptr));
}

QByteArray propertyBytes(xcb_get_property_reply_t *reply)
{
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
}

QSet<quint64> ownSocketInodes()
{
    QSet<quint64> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        const QString link = target.isEmpty() ? QString() : QFileInfo(target).fileName();
        if (link.startsWith(QLatin1String("socket:[")) && link.endsWith(QLatin1Char(']')))
            inodes.insert(link.mid(8).chopped(1).toULongLong());
    }
    return inodes;
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

NRRdpClipboardGuard::NRRdpClipboardGuard(Predicate predicate, Action action)
    : m_predicate(std::move(predicate))
    , m_action(std::move(action))
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    Reply<xcb_query_extension_reply_t> ext(xcb_query_extension_reply(c, xcb_query_extension(c, 6, "XFIXES"), nullptr));
    if (!ext || !ext->present)
        return;
    m_selectionNotifyType = ext->first_event; // XFixesSelectionNotify is the extension's first event
    m_clipboardAtom = internAtom(c, "CLIPBOARD");
}

NRRdpClipboardGuard::~NRRdpClipboardGuard() = default;

bool NRRdpClipboardGuard::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!message || m_selectionNotifyType < 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const SelectionNotifyEvent *>(message);
    if ((event->responseType & 0x7f) != m_selectionNotifyType || event->selection != m_clipboardAtom)
        return false;
    if (!m_predicate || !m_predicate())
        return false;
    if (m_action)
        m_action();
    return true;
}

bool NRRdpClipboardGuard::hasLoopbackRdpConnection()
{
    const quint16 port = rdpPortFromConfig(readProcFile(QStringLiteral("/etc/xrdp/xrdp.ini")));
    const quint32 pid = quint32(::getpid());
    for (const NRTcpConnectionEntry &entry : tcpConnections()) {
        if (entry.owningPid == pid && entry.established && entry.remoteLoopback && entry.remotePort == port)
            return true;
    }
    return false;
}

QList<NRTcpConnectionEntry> NRRdpClipboardGuard::tcpConnections()
{
    const QSet<quint64> inodes = ownSocketInodes();
    const quint32 pid = quint32(::getpid());
    return parseTcpTable(readProcFile(QStringLiteral("/proc/net/tcp")), false, inodes, pid)
         + parseTcpTable(readProcFile(QStringLiteral("/proc/net/tcp6")), true, inodes, pid);
}

QList<NRTcpConnectionEntry> NRRdpClipboardGuard::parseTcpTable(const QByteArray &table, bool ipv6, const QSet<quint64> &ownInodes,
                                                               quint32 ownPid)
{
    QList<NRTcpConnectionEntry> entries;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10)
            continue;
        // Remote address and port: the address as the kernel prints it, 32-bit
        // words in this machine's byte order; the port in host order.
        const QList<QByteArray> remote = fields.at(2).split(':');
        const int hexDigits = ipv6 ? 32 : 8;
        if (remote.size() != 2 || remote.at(0).size() != hexDigits || remote.at(1).size() != 4)
            continue;
        bool ok = true;
        unsigned char address[16] = {};
        for (int w = 0; w < hexDigits / 8 && ok; ++w) {
            const quint32 word = remote.at(0).mid(w * 8, 8).toUInt(&ok, 16);
            std::memcpy(address + w * 4, &word, 4);
        }
        bool portOk = false, stateOk = false, inodeOk = false;
        const uint port = remote.at(1).toUInt(&portOk, 16);
        const int state = fields.at(3).toInt(&stateOk, 16);
        const quint64 inode = fields.at(9).toULongLong(&inodeOk);
        if (!ok || !portOk || !stateOk || !inodeOk)
            continue;
        static const unsigned char v6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        NRTcpConnectionEntry entry;
        entry.owningPid = inode != 0 && ownInodes.contains(inode) ? ownPid : 0;
        entry.established = state == kTcpEstablished;
        entry.remoteLoopback = ipv6 ? std::memcmp(address, v6Loopback, 16) == 0 : address[0] == 127;
        entry.remotePort = quint16(port);
        entries.append(entry);
    }
    return entries;
}

quint16 NRRdpClipboardGuard::rdpPortFromConfig(const QByteArray &xrdpIni)
{
    bool inGlobals = false;
    for (const QByteArray &raw : xrdpIni.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inGlobals = line.compare("[Globals]", Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inGlobals || eq < 0 || line.left(eq).trimmed().compare("port", Qt::CaseInsensitive) != 0)
            continue;
        // "3389", or an address form such as "tcp://:3389" whose port comes last.
        QByteArray value = line.mid(eq + 1).trimmed();
        value = value.mid(value.lastIndexOf(':') + 1);
        bool ok = false;
        const int port = value.toInt(&ok);
        return ok && port >= 1 && port <= 65535 ? quint16(port) : kDefaultRdpPort;
    }
    return kDefaultRdpPort;
}

bool NRRdpClipboardGuard::clipboardOwnedByRdpClip()
{
    Connection x;
    if (!x.ok())
        return false;
    const xcb_atom_t clipboard = internAtom(x.c, "CLIPBOARD");
    const xcb_atom_t pidAtom = internAtom(x.c, "_NET_WM_PID");
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE || pidAtom == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_property_reply_t> pidReply(
        xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, owner->owner, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!pidReply || pidReply->format != 32 || xcb_get_property_value_length(pidReply.get()) != 4)
        return false;
    quint32 pid = 0;
    std::memcpy(&pid, xcb_get_property_value(pidReply.get()), 4);
    if (pid == 0)
        return false;
    const QString image = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return !image.isEmpty() && isRdpClipImage(image);
}

bool NRRdpClipboardGuard::isRdpClipImage(const QString &path)
{
    const QLatin1String name("xrdp-chansrv");
    return path.compare(name, Qt::CaseInsensitive) == 0 || path.endsWith(QLatin1Char('/') + name, Qt::CaseInsensitive);
}

QString NRRdpClipboardGuard::readClipboardText()
{
    Connection x;
    if (!x.ok())
        return {};
    xcb_connection_t *c = x.c;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return {};
    const xcb_atom_t clipboard = internAtom(c, "CLIPBOARD");
    const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
    const xcb_atom_t incr = internAtom(c, "INCR");
    const xcb_atom_t property = internAtom(c, "NR_CLIPBOARD_TEXT");
    const xcb_window_t window = xcb_generate_id(c);
    const quint32 eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    xcb_convert_selection(c, window, clipboard, utf8, property, XCB_CURRENT_TIME);
    xcb_flush(c);

    const auto notified = waitForEvent(c, [&](xcb_generic_event_t *e) {
        return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY
            && reinterpret_cast<xcb_selection_notify_event_t *>(e)->requestor == window;
    });
    QByteArray text;
    if (notified && reinterpret_cast<xcb_selection_notify_event_t *>(notified.get())->property != XCB_ATOM_NONE) {
        auto reply = takeProperty(c, window, property);
        if (reply && reply->type == incr) {
            // Large texts come in pieces: each new value of the property is
            // the next piece, an empty one the end.
            xcb_flush(c);
            for (;;) {
                const auto piece = waitForEvent(c, [&](xcb_generic_event_t *e) {
                    const auto *p = reinterpret_cast<xcb_property_notify_event_t *>(e);
                    return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->window == window && p->atom == property
                        && p->state == XCB_PROPERTY_NEW_VALUE;
                });
                auto chunk = piece ? takeProperty(c, window, property) : nullptr;
                xcb_flush(c);
                if (!chunk || text.size() + xcb_get_property_value_length(chunk.get()) > kMaxClipboardBytes) {
                    text.clear();
                    break;
                }
                if (xcb_get_property_value_length(chunk.get()) == 0)
                    break;
                text += propertyBytes(chunk.get());
            }
        } else if (reply && reply->format == 8) {
            text = propertyBytes(reply.get());
        }
    }
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return QString::fromUtf8(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

} // namespace Norvik::Hub
