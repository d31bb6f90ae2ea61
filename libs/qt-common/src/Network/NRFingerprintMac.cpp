#include "Norvik/Network/NRFingerprintMac.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <openssl/crypto.h>

namespace Norvik::Network::NRFingerprintMac {

QByteArray coveredText(const QString &sdp)
{
    static const QByteArray kPrefix = QByteArrayLiteral("a=fingerprint:");
    QByteArray covered;
    const QByteArray bytes = sdp.toUtf8();
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() >= kPrefix.size() && line.left(kPrefix.size()).toLower() == kPrefix) {
            covered += line;
            covered += "\r\n";
        }
    }
    return covered;
}

QString compute(const QByteArray &key, const QString &sdp)
{
    const QByteArray covered = coveredText(sdp);
    if (key.isEmpty() || covered.isEmpty())
        return QString();
    const QByteArray mac = QMessageAuthenticationCode::hash(covered, key, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toBase64());
}

bool verify(const QByteArray &key, const QString &sdp, const QString &mac)
{
    if (mac.isEmpty())
        return false;
    const QByteArray expected = compute(key, sdp).toLatin1();
    const QByteArray given = mac.toLatin1();
    if (expected.isEmpty() || expected.size() != given.size())
        return false;
    return CRYPTO_memcmp(expected.constData(), given.constData(), size_t(expected.size())) == 0;
}

} // namespace Norvik::Network::NRFingerprintMac
