/*
 * Picks one IPv4 address and one MAC address for the machine from its network interfaces.
 * systemAddress collects Qt's interface list and the kernel route table. candidates joins each
 * interface with what sysfs reports (operstate, ARP type, wireless folders, driver link and real
 * device path) and with the set of interfaces that have a default route. choose keeps the
 * highest-scoring candidate that qualifies; when it finds none, chooseFallback ranks the same Qt
 * list by interface type alone. Every method is static and keeps no state, and candidates takes
 * the sysfs root and the route text as arguments.
 */
#include "Agent/NRAdapterChooser.h"

#include "Agent/NRSysfsText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QSet>

namespace Norvik::Agent {

namespace {

// Interfaces with a default route in the kernel's IPv4 routing table.
QSet<QString> gatewayInterfaces(const QByteArray &routeTable)
{
    QSet<QString> out;
    const QList<QByteArray> lines = routeTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        // simplified() trims the line and collapses runs of whitespace, so split(' ') gives one
        // field per column. A row counts when its destination field is the all-zero default and
        // its gateway field is not all zero. Both are compared as hex text and never parsed; a
        // blank line yields too few fields to match.
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        // Iface Destination Gateway Flags ...
        if (f.size() >= 4 && f.at(1) == "00000000" && f.at(2) != "00000000")
            out.insert(QString::fromUtf8(f.at(0)));
    }
    return out;
}

// A device counts as a tunnel when its ARP type is in the listed set. It also counts when its
// sysfs folder holds a tun_flags file, which catches such devices even when their ARP type is
// outside the set.
bool isTunnelOrPointToPoint(int arpType, const QString &dir)
{
    // ARPHRD_PPP 512, IPIP 768, TUNNEL6 769, SIT 776, IPGRE 778, IP6GRE 823, NONE 65534 (tun, wireguard)
    static const QSet<int> kinds{512, 768, 769, 776, 778, 823, 65534};
    return kinds.contains(arpType) || QFileInfo::exists(dir + QStringLiteral("/tun_flags"));
}

} // namespace

// Each QString::arg call fills the lowest-numbered placeholder still left, so the bytes land in
// order as two lowercase hex digits, and the result is uppercased at the end. Example: bytes 00 1a
// 2b 3c 4d 5e give "00:1A:2B:3C:4D:5E". Any length other than six gives an empty string.
QString NRAdapterChooser::formatMac(const QByteArray &bytes)
{
    if (bytes.size() != 6)
        return {};
    QString out = QStringLiteral("%1:%2:%3:%4:%5:%6");
    // The byte is cast to quint8 first, so values above 0x7F are not sign-extended into a long run
    // of hex digits.
    for (char b : bytes)
        out = out.arg(uint(quint8(b)), 2, 16, QLatin1Char('0'));
    return out.toUpper();
}

// Splits the text on colons and skips empty parts. Each part must be one or two hex digits, and
// any bad part empties the whole result. The length is not checked here; choose rejects anything
// that is not six bytes. Example: "aa:bb::cc" gives three bytes, because the empty part between
// the two colons is skipped.
QByteArray NRAdapterChooser::parseMac(const QString &text)
{
    QByteArray out;
    for (const QString &part : text.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint v = part.toUInt(&ok, 16);
        if (!ok || v > 0xFF || part.size() > 2)
            return {};
        out.append(char(v));
    }
    return out;
}

// The base score depends on kind and default route: Ethernet 13 or 3, wireless 12 or 2, any other
// kind 10 or 0. Before the penalty, any adapter with a default route beats every adapter without
// one. A description that names a virtual or loopback product costs 8, only once. Example: an
// Ethernet adapter with a gateway and "vmware" in its description scores 13 - 8 = 5, below a plain
// wireless adapter with a gateway at 12.
int NRAdapterChooser::score(const Candidate &c)
{
    int s = 0;
    if (c.type == kTypeEthernet)
        s = c.hasGateway ? 13 : 3;
    else if (c.type == kTypeWireless)
        s = c.hasGateway ? 12 : 2;
    else
        s = c.hasGateway ? 10 : 0;
    // The description is lowercased so the word match ignores case. candidates appends " virtual"
    // for kernel virtual devices, and that word is in the list below.
    const QString d = c.description.toLower();
    for (const char *word : {"virtual", "hyper-v", "loopback", "vmware", "wsl"}) {
        if (d.contains(QLatin1String(word))) {
            s -= 8;
            break;
        }
    }
    return s;
}

// Skips adapters that are down, flagged skip, or lack a six-byte MAC. For each remaining adapter
// it takes the first IPv4 address outside 169.254 and keeps the highest score. The comparison is
// strict and bestScore starts at -1, so ties go to the earlier candidate and any adapter scoring
// below zero (for example 3 - 8) is never picked. If nothing qualifies, both fields come back
// empty.
NRAdapterChooser::Address NRAdapterChooser::choose(const QList<Candidate> &candidates)
{
    Address best;
    int bestScore = -1;
    for (const Candidate &c : candidates) {
        if (!c.up || c.skip || c.mac.size() != 6)
            continue;
        QString ip;
        for (const QString &a : c.ipv4) {
            if (!a.startsWith(QLatin1String("169.254"))) {
                ip = a;
                break;
            }
        }
        if (ip.isEmpty())
            continue;
        const int s = score(c);
        if (s > bestScore) {
            bestScore = s;
            best = {ip, formatMac(c.mac)};
        }
    }
    return best;
}

// Ranks interfaces that are up, running and not loopback and that have a non-loopback,
// non-link-local IPv4 address: Ethernet 3, Wi-Fi 2, other 1, Virtual 0. The first interface of the
// highest rank wins. The loop stops at the first Ethernet interface, since no rank is higher.
NRAdapterChooser::Address NRAdapterChooser::chooseFallback(const QList<Interface> &interfaces)
{
    Address best;
    int bestRank = -1;
    for (const Interface &i : interfaces) {
        if (i.loopback || !i.up || !i.running)
            continue;
        QString ip;
        for (const QHostAddress &a : i.addresses) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal()) {
                ip = a.toString();
                break;
            }
        }
        if (ip.isEmpty())
            continue;
        int rank = 1;
        if (i.qtType == QNetworkInterface::Virtual)
            rank = 0;
        else if (i.qtType == QNetworkInterface::Wifi)
            rank = 2;
        else if (i.qtType == QNetworkInterface::Ethernet)
            rank = 3;
        if (rank <= bestRank)
            continue;
        bestRank = rank;
        best.ip = ip;
        const QString mac = i.hardwareAddress.toUpper();
        // An empty or all-zero hardware address gives an empty MAC, but the IP is still kept.
        best.mac = (mac.isEmpty() || mac == QLatin1String("00:00:00:00:00:00")) ? QString() : mac;
        if (rank == 3)
            break;
    }
    return best;
}

// Each interface yields exactly one candidate, in input order. Loopback and tunnel interfaces are
// flagged skip rather than dropped. The type stays kTypeOther unless the wireless or Ethernet
// tests below match.
QList<NRAdapterChooser::Candidate> NRAdapterChooser::candidates(const QList<Interface> &interfaces,
                                                                const QString &sysNetRoot, const QByteArray &routeTable)
{
    const QSet<QString> gateways = gatewayInterfaces(routeTable);
    QList<Candidate> out;
    for (const Interface &i : interfaces) {
        const QString dir = sysNetRoot + QLatin1Char('/') + i.name;
        Candidate c;
        // Only the exact text "up" counts as up; any other operstate leaves up false.
        c.up = NRSysfsText::read(dir + QStringLiteral("/operstate")) == QLatin1String("up");
        // toInt gives 0 for text that is not a number, and 0 matches none of the types tested
        // here.
        const int arpType = NRSysfsText::read(dir + QStringLiteral("/type")).toInt();
        c.skip = i.loopback || arpType == 772 || i.qtType == QNetworkInterface::Ppp || isTunnelOrPointToPoint(arpType, dir);
        // Wireless is tested first, so a Wi-Fi device that would also pass the Ethernet test below
        // is classed as wireless.
        if (QFileInfo::exists(dir + QStringLiteral("/wireless")) || QFileInfo::exists(dir + QStringLiteral("/phy80211")))
            c.type = kTypeWireless;
        else if (arpType == 1 || i.qtType == QNetworkInterface::Ethernet)
            c.type = kTypeEthernet;
        // An unparsable hardware address leaves mac empty or the wrong length, and choose then
        // skips the candidate.
        c.mac = parseMac(i.hardwareAddress);
        for (const QHostAddress &a : i.addresses) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                c.ipv4.append(a.toString());
        }
        // Matched by exact name against the Iface column of the route table.
        c.hasGateway = gateways.contains(i.name);
        // Linux has no adapter descriptions; the interface and driver names and
        // the kernel's virtual-device folder say what the description would.
        const QString driver = NRSysfsText::linkName(dir + QStringLiteral("/device/driver"));
        // The interface and driver names form the text that score searches for virtual-product
        // words.
        c.description = i.name + QLatin1Char(' ') + driver;
        // canonicalFilePath resolves the /sys/class/net entry to the device's real path. Kernel
        // virtual devices sit under /devices/virtual/net/, and the added word costs them 8 points
        // in score.
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (canonical.contains(QLatin1String("/devices/virtual/net/")))
            c.description += QStringLiteral(" virtual");
        out.append(c);
    }
    return out;
}

// Copies each QNetworkInterface into the plain Interface struct, keeping every address entry's IP,
// both IPv4 and IPv6.
QList<NRAdapterChooser::Interface> NRAdapterChooser::systemInterfaces()
{
    QList<Interface> out;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &n : all) {
        Interface i;
        i.name = n.name();
        i.qtType = int(n.type());
        i.loopback = n.flags().testFlag(QNetworkInterface::IsLoopBack);
        i.up = n.flags().testFlag(QNetworkInterface::IsUp);
        i.running = n.flags().testFlag(QNetworkInterface::IsRunning);
        i.hardwareAddress = n.hardwareAddress();
        const auto entries = n.addressEntries();
        for (const QNetworkAddressEntry &e : entries)
            i.addresses.append(e.ip());
        out.append(i);
    }
    return out;
}

// If the route table cannot be read it stays empty, so no candidate has a gateway and all scores
// fall to the low base values; the primary pass still runs. The Qt-only fallback runs only when
// choose returns no IP.
NRAdapterChooser::Address NRAdapterChooser::systemAddress()
{
    const QList<Interface> interfaces = systemInterfaces();
    QFile route(QStringLiteral("/proc/net/route"));
    const QByteArray routeTable = route.open(QIODevice::ReadOnly) ? route.readAll() : QByteArray();
    Address a = choose(candidates(interfaces, QStringLiteral("/sys/class/net"), routeTable));
    if (!a.ip.isEmpty())
        return a;
    return chooseFallback(interfaces);
}

} // namespace Norvik::Agent
