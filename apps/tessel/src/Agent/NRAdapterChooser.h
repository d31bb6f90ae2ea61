#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace Norvik::Agent {

// Picks the PC's primary IPv4 address and its adapter's MAC address for the
// heartbeat. The adapters are scored by kind, default route and a description
// that names virtual adapters; when none qualifies, Qt's interface list is
// ranked instead.
class NRAdapterChooser
{
public:
    static constexpr int kTypeEthernet = 6;
    static constexpr int kTypeWireless = 71;
    static constexpr int kTypeOther = 1;

    // What Qt reports of one interface (QNetworkInterface), kept plain so that
    // tests can describe machines.
    struct Interface
    {
        QString name;
        int qtType = 0; // QNetworkInterface::InterfaceType
        bool loopback = false;
        bool up = false;
        bool running = false;
        QString hardwareAddress;
        QList<QHostAddress> addresses;
    };

    // One adapter as the scoring sees it.
    struct Candidate
    {
        bool up = false;
        int type = kTypeOther;
        bool skip = false; // loopback, tunnel, point-to-point
        QByteArray mac;    // raw bytes; must be 6 long
        QStringList ipv4;  // in the interface's order
        bool hasGateway = false;
        QString description;
    };

    struct Address
    {
        QString ip;
        QString mac; // "AA:BB:CC:DD:EE:FF"
    };

    static int score(const Candidate &candidate);
    static Address choose(const QList<Candidate> &candidates);
    // The fallback over Qt's list; an Ethernet interface ends the search.
    static Address chooseFallback(const QList<Interface> &interfaces);

    // Candidates from Qt's list with the kernel's facts: sysNetRoot is the
    // folder of /sys/class/net (operstate, wireless, type, driver), routeTable the
    // text of /proc/net/route.
    static QList<Candidate> candidates(const QList<Interface> &interfaces, const QString &sysNetRoot,
                                       const QByteArray &routeTable);

    static QList<Interface> systemInterfaces();
    // Primary adapter first, else the fallback; both empty when nothing qualifies.
    static Address systemAddress();

    static QString formatMac(const QByteArray &bytes);
    static QByteArray parseMac(const QString &text);
};

} // namespace Norvik::Agent
