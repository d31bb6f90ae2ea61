#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace Norvik::Hub {

// One row of the system's TCP connection tables.
struct NRTcpConnectionEntry
{
    quint32 owningPid = 0; // this process's id when one of its sockets holds the row, else 0
    bool established = false;
    bool remoteLoopback = false; // 127.x.x.x, or exactly ::1 over IPv6
    quint16 remotePort = 0;
};

// While this program relays a technician's tunnel into the PC's own RDP
// listener and the RDP session's clipboard process owns the clipboard, a
// clipboard change must not be read on the GUI thread: the owner may be
// waiting on this very process to pass its traffic on. The guard, a native
// event filter of the application, takes the clipboard-change notice away from
// Qt in exactly that case and runs the action instead, whose reader works on a
// connection of its own on a worker thread.
class NRRdpClipboardGuard : public QAbstractNativeEventFilter
{
public:
    using Predicate = std::function<bool()>;
    using Action = std::function<void()>;

    // Reads the clipboard-change event number and the CLIPBOARD atom from the
    // application's X connection; without one, nothing is ever intercepted.
    NRRdpClipboardGuard(Predicate predicate, Action action);
    ~NRRdpClipboardGuard() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    static bool hasLoopbackRdpConnection();
    static bool clipboardOwnedByRdpClip();
    // The CLIPBOARD text as UTF-8, on an X connection of its own so that any
    // thread may call it; empty when there is none or the owner does not answer.
    static QString readClipboardText();
    static bool isRdpClipImage(const QString &path);
    static QList<NRTcpConnectionEntry> tcpConnections();

    // The parts of the above that read system files, for any text.
    static QList<NRTcpConnectionEntry> parseTcpTable(const QByteArray &table, bool ipv6, const QSet<quint64> &ownInodes,
                                                     quint32 ownPid);
    static quint16 rdpPortFromConfig(const QByteArray &xrdpIni);

private:
    Predicate m_predicate;
    Action m_action;
    int m_selectionNotifyType = -1;
    quint32 m_clipboardAtom = 0;
};

} // namespace Norvik::Hub
