#include "NRTotp.h"

#include <QMessageAuthenticationCode>

#include <openssl/crypto.h>

namespace Norvik::Server::NRTotp {

QString code(const QByteArray &secret, qint64 unixSeconds)
{
    quint64 counter = quint64(unixSeconds / kStepSeconds);
    QByteArray message(8, '\0');
    for (int i = 7; i >= 0; --i) {
        message[i] = char(counter & 0xFF);
        counter >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha1);
    const int offset = mac.at(mac.size() - 1) & 0x0F;
    const quint32 binary = (quint32(quint8(mac[offset]) & 0x7F) << 24) | (quint32(quint8(mac[offset + 1])) << 16)
                           | (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    return QStringLiteral("%1").arg(binary % 1000000, 6, 10, QLatin1Char('0'));
}

bool verify(const QByteArray &secret, const QString &given, qint64 unixSeconds)
{
    return matchingStep(secret, given, unixSeconds) >= 0;
}

qint64 matchingStep(const QByteArray &secret, const QString &given, qint64 unixSeconds)
{
    if (secret.isEmpty() || given.size() != 6)
        return -1;
    const QByteArray candidate = given.toLatin1();
    qint64 matched = -1;
    for (int step = -1; step <= 1; ++step) {
        const qint64 at = unixSeconds + step * kStepSeconds;
        const QByteArray expected = code(secret, at).toLatin1();
        if (CRYPTO_memcmp(expected.constData(), candidate.constData(), 6) == 0)
            matched = at / kStepSeconds;
    }
    return matched;
}

} // namespace Norvik::Server::NRTotp
