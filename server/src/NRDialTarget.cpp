/*
 * Decides whether the server may dial a host: a shape check on the text, then a lookup whose
 * addresses must all pass the address filter.
 */
#include "NRDialTarget.h"

#include <QHostInfo>
#include <QRegularExpression>

namespace Norvik::Server {

bool NRDialTarget::isWellFormedHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    if (!QHostAddress(host).isNull())
        return true;
    // Dot-separated labels of 1 to 63 letters, digits or hyphens, with no hyphen at either end and
    // an optional trailing dot: "a-b.example." passes, "a-.example" fails.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(host).hasMatch();
}

bool NRDialTarget::isAllowedAddress(const QHostAddress &address)
{
    if (address.isNull())
        return false;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        if (v4 == 0 || address.isBroadcast() || (v4 >> 24) == 0)
            return false;
        return !address.isMulticast() && !address.isLinkLocal();
    }
    return address != QHostAddress(QHostAddress::AnyIPv6) && !address.isMulticast() && !address.isLinkLocal();
}

void NRDialTarget::resolve(const QString &host, QObject *context, Done done)
{
    if (!isWellFormedHost(host)) {
        // Invalid is reported before resolve returns; the other verdicts arrive later, from the
        // lookup.
        done(Verdict::Invalid, {});
        return;
    }
    QHostInfo::lookupHost(host, context, [done](const QHostInfo &info) {
        const QList<QHostAddress> addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            done(Verdict::Unresolved, {});
            return;
        }
        for (const QHostAddress &address : addresses) {
            if (!isAllowedAddress(address)) {
                done(Verdict::NotAllowed, addresses);
                return;
            }
        }
        done(Verdict::Allowed, addresses);
    });
}

} // namespace Norvik::Server
