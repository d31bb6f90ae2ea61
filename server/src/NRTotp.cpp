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
    if (secret.isEmpty() || given.size() != 6)
        return false;
    const QByteArray candidate = given.toLatin1();
    bool match = false;
    for (int step = -1; step <= 1; ++step) {
        const QByteArray expected = code(secret, unixSeconds + step * kStepSeconds).toLatin1();
        match |= CRYPTO_memcmp(expected.constData(), candidate.constData(), 6) == 0;
    }
    return match;
}

} // namespace Norvik::Server::NRTotp
