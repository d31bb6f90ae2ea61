#include "Norvik/Network/NRStunClient.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtEndian>

#include <openssl/crypto.h>

#include <array>

namespace Norvik::Network {

namespace {

constexpr quint32 kFingerprintXor = 0x5354554E;
constexpr int kIntegritySize = 20;

constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> kCrcTable = makeCrcTable();

quint32 crc32(const char *data, qsizetype size)
{
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        c = kCrcTable[(c ^ static_cast<quint8>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray header(quint16 type, const QByteArray &transactionId)
{
    QByteArray msg(NRStunClient::kHeaderSize, '\0');
    qToBigEndian<quint16>(type, msg.data());
    qToBigEndian<quint32>(NRStunClient::kMagicCookie, msg.data() + 4);
    const qsizetype n = qMin<qsizetype>(transactionId.size(), 12);
    if (n > 0)
        memcpy(msg.data() + 8, transactionId.constData(), n);
    return msg;
}

void setLength(QByteArray &msg, qsizetype bodyLength)
{
    qToBigEndian<quint16>(static_cast<quint16>(bodyLength), msg.data() + 2);
}

void appendAttribute(QByteArray &msg, quint16 type, const QByteArray &value)
{
    char head[4];
    qToBigEndian<quint16>(type, head);
    qToBigEndian<quint16>(static_cast<quint16>(value.size()), head + 2);
    msg.append(head, 4);
    msg.append(value);
    const qsizetype pad = (4 - value.size() % 4) % 4;
    msg.append(pad, '\0');
    setLength(msg, msg.size() - NRStunClient::kHeaderSize);
}

QByteArray hmacSha1(const QByteArray &key, const QByteArray &data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha1);
}

// MESSAGE-INTEGRITY covers the message up to itself, with the header's length
// already counting the attribute.
void appendIntegrity(QByteArray &msg, const QByteArray &key)
{
    setLength(msg, msg.size() - NRStunClient::kHeaderSize + 4 + kIntegritySize);
    appendAttribute(msg, NRStunClient::kAttrMessageIntegrity, hmacSha1(key, msg));
}

void appendFingerprint(QByteArray &msg)
{
    setLength(msg, msg.size() - NRStunClient::kHeaderSize + 8);
    QByteArray value(4, Qt::Uninitialized);
    qToBigEndian<quint32>(NRStunClient::fingerprint(msg), value.data());
    appendAttribute(msg, NRStunClient::kAttrFingerprint, value);
}

QByteArray xorAddressValue(const QHostAddress &address, quint16 port, const QByteArray &transactionId)
{
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    QByteArray value(v4 ? 8 : 20, '\0');
    value[1] = v4 ? 0x01 : 0x02;
    qToBigEndian<quint16>(port ^ static_cast<quint16>(NRStunClient::kMagicCookie >> 16), value.data() + 2);
    if (v4) {
        qToBigEndian<quint32>(address.toIPv4Address() ^ NRStunClient::kMagicCookie, value.data() + 4);
    } else {
        const Q_IPV6ADDR ip = address.toIPv6Address();
        QByteArray mask(16, '\0');
        qToBigEndian<quint32>(NRStunClient::kMagicCookie, mask.data());
        memcpy(mask.data() + 4, transactionId.constData(), qMin<qsizetype>(12, transactionId.size()));
        for (int i = 0; i < 16; ++i)
            value[4 + i] = static_cast<char>(ip[i] ^ static_cast<quint8>(mask[i]));
    }
    return value;
}

bool readAddress(const char *value, int length, bool xored, const QByteArray &transactionId,
                 QHostAddress *address, quint16 *port)
{
    if (length < 4)
        return false;
    const quint8 family = static_cast<quint8>(value[1]);
    quint16 p = qFromBigEndian<quint16>(value + 2);
    if (xored)
        p ^= static_cast<quint16>(NRStunClient::kMagicCookie >> 16);
    if (family == 0x01) {
        if (length != 8)
            return false;
        quint32 ip = qFromBigEndian<quint32>(value + 4);
        if (xored)
            ip ^= NRStunClient::kMagicCookie;
        address->setAddress(ip);
    } else if (family == 0x02) {
        if (length != 20)
            return false;
        Q_IPV6ADDR ip;
        char mask[16] = {};
        if (xored) {
            qToBigEndian<quint32>(NRStunClient::kMagicCookie, mask);
            memcpy(mask + 4, transactionId.constData(), 12);
        }
        for (int i = 0; i < 16; ++i)
            ip[i] = static_cast<quint8>(value[4 + i] ^ mask[i]);
        address->setAddress(ip);
    } else {
        return false;
    }
    *port = p;
    return true;
}

} // namespace

NRStunClient::NRStunClient(QObject *parent)
    : QObject(parent)
{
    m_retransmitTimer.setInterval(kRetransmitMs);
}

NRStunClient::~NRStunClient()
{
    m_retransmitTimer.stop();
    if (m_readConnection)
        disconnect(m_readConnection);
    if (m_timerConnection)
        disconnect(m_timerConnection);
}

void NRStunClient::setCredentials(const QString &username, const QString &password)
{
    m_username = username;
    m_password = password;
}

bool NRStunClient::sendBindingRequest(const QHostAddress &server, quint16 port)
{
    cancel();
    if (server.isNull() || port == 0)
        return false;
    if (!m_socket) {
        m_socket = new QUdpSocket(this);
        const QHostAddress any = server.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(QHostAddress::AnyIPv6)
                                                                                  : QHostAddress(QHostAddress::AnyIPv4);
        if (!m_socket->bind(any, 0)) {
            delete m_socket;
            m_socket = nullptr;
            return false;
        }
    }
    m_serverAddress = server;
    m_serverPort = port;
    m_transactionId = newTransactionId();
    m_attempts = 0;
    m_readConnection = connect(m_socket, &QUdpSocket::readyRead, this, &NRStunClient::onReadyRead);
    m_timerConnection = connect(&m_retransmitTimer, &QTimer::timeout, this, &NRStunClient::onRetransmit);
    sendCurrent();
    if (m_attempts == 0) {
        finish();
        return false;
    }
    m_retransmitTimer.start();
    return true;
}

void NRStunClient::cancel()
{
    finish();
}

void NRStunClient::finish()
{
    m_retransmitTimer.stop();
    if (m_readConnection)
        disconnect(m_readConnection);
    if (m_timerConnection)
        disconnect(m_timerConnection);
    m_readConnection = {};
    m_timerConnection = {};
}

void NRStunClient::sendCurrent()
{
    const QByteArray request = buildBindingRequest(m_transactionId, m_username, m_password);
    if (m_socket->writeDatagram(request, m_serverAddress, m_serverPort) != request.size())
        return;
    ++m_attempts;
    m_sentAtMs = QDateTime::currentMSecsSinceEpoch();
}

void NRStunClient::onRetransmit()
{
    if (m_attempts >= kMaxAttempts) {
        finish();
        Q_EMIT errorOccurred(QStringLiteral("STUN request timed out"));
        return;
    }
    sendCurrent();
}

void NRStunClient::onReadyRead()
{
    while (m_socket && m_socket->hasPendingDatagrams()) {
        QHostAddress from;
        quint16 fromPort = 0;
        QByteArray datagram(qMax<qint64>(m_socket->pendingDatagramSize(), 0), Qt::Uninitialized);
        const qint64 n = m_socket->readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
        if (n < 0)
            continue;
        datagram.truncate(n);
        // Only the server we asked may answer, and only to our transaction.
        if (fromPort != m_serverPort || !from.isEqual(m_serverAddress, QHostAddress::TolerantConversion))
            continue;
        const auto message = parseMessage(datagram);
        if (!message || message->transactionId != m_transactionId || !m_readConnection)
            continue;
        if (!m_password.isEmpty()
            && !(message->hasMessageIntegrity && verifyMessageIntegrity(datagram, *message, m_password.toUtf8())))
            continue;
        if (message->type == kBindingSuccess && !message->mappedAddress.isNull()) {
            finish();
            NRStunResult result;
            result.mappedAddress = message->mappedAddress;
            result.mappedPort = message->mappedPort;
            result.serverAddress = m_serverAddress;
            result.serverPort = m_serverPort;
            result.rttMs = QDateTime::currentMSecsSinceEpoch() - m_sentAtMs;
            Q_EMIT resultReady(result);
            return;
        }
        if (message->type == kBindingError || message->type == kBindingSuccess) {
            finish();
            Q_EMIT errorOccurred(message->type == kBindingError
                                     ? QStringLiteral("STUN error %1").arg(message->errorCode)
                                     : QStringLiteral("STUN answer without mapped address"));
            return;
        }
    }
}

QByteArray NRStunClient::buildBindingRequest(const QByteArray &transactionId, const QString &username,
                                             const QString &password)
{
    QByteArray msg = header(kBindingRequest, transactionId);
    if (!username.isEmpty())
        appendAttribute(msg, kAttrUsername, username.toUtf8());
    if (!password.isEmpty())
        appendIntegrity(msg, password.toUtf8());
    appendFingerprint(msg);
    return msg;
}

QByteArray NRStunClient::buildBindingResponse(const QByteArray &transactionId, const QHostAddress &mappedAddress,
                                              quint16 mappedPort, const QString &password)
{
    QByteArray msg = header(kBindingSuccess, transactionId);
    appendAttribute(msg, kAttrXorMappedAddress, xorAddressValue(mappedAddress, mappedPort, transactionId));
    if (!password.isEmpty())
        appendIntegrity(msg, password.toUtf8());
    appendFingerprint(msg);
    return msg;
}

quint32 NRStunClient::fingerprint(const QByteArray &data)
{
    return crc32(data.constData(), data.size()) ^ kFingerprintXor;
}

QByteArray NRStunClient::newTransactionId()
{
    QByteArray id(12, Qt::Uninitialized);
    for (int i = 0; i < 12; ++i)
        id[i] = static_cast<char>(QRandomGenerator::system()->generate() >> 24);
    return id;
}

std::optional<NRStunMessage> NRStunClient::parseMessage(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    if (size < kHeaderSize)
        return std::nullopt;
    const char *p = bytes.constData();
    NRStunMessage msg;
    msg.type = qFromBigEndian<quint16>(p);
    const quint16 length = qFromBigEndian<quint16>(p + 2);
    if ((msg.type & 0xC000) != 0 || length % 4 != 0 || kHeaderSize + qsizetype(length) != size
        || qFromBigEndian<quint32>(p + 4) != kMagicCookie)
        return std::nullopt;
    msg.transactionId = bytes.mid(8, 12);

    bool haveXorAddress = false;
    qsizetype offset = kHeaderSize;
    while (offset < size) {
        if (size - offset < 4)
            return std::nullopt;
        const quint16 type = qFromBigEndian<quint16>(p + offset);
        const quint16 valueLength = qFromBigEndian<quint16>(p + offset + 2);
        const qsizetype padded = (qsizetype(valueLength) + 3) & ~qsizetype(3);
        if (padded > size - offset - 4)
            return std::nullopt;
        const char *value = p + offset + 4;
        if (msg.hasFingerprint)
            return std::nullopt; // nothing may follow FINGERPRINT
        // After MESSAGE-INTEGRITY only FINGERPRINT counts; the rest is ignored.
        const bool afterIntegrity = msg.hasMessageIntegrity;
        switch (type) {
        case kAttrFingerprint:
            if (valueLength != 4 || offset + 8 != size
                || qFromBigEndian<quint32>(value) != fingerprint(bytes.left(offset)))
                return std::nullopt;
            msg.hasFingerprint = true;
            break;
        case kAttrMessageIntegrity:
            if (afterIntegrity)
                break;
            if (valueLength != kIntegritySize)
                return std::nullopt;
            msg.hasMessageIntegrity = true;
            msg.integrityOffset = static_cast<int>(offset);
            break;
        case kAttrUsername:
            if (!afterIntegrity)
                msg.username = QByteArray(value, valueLength);
            break;
        case kAttrXorMappedAddress:
        case kAttrMappedAddress:
            if (afterIntegrity || (haveXorAddress && type == kAttrMappedAddress))
                break;
            if (!readAddress(value, valueLength, type == kAttrXorMappedAddress, msg.transactionId,
                             &msg.mappedAddress, &msg.mappedPort))
                return std::nullopt;
            haveXorAddress = haveXorAddress || type == kAttrXorMappedAddress;
            break;
        case kAttrErrorCode:
            if (afterIntegrity)
                break;
            if (valueLength < 4)
                return std::nullopt;
            msg.errorCode = (static_cast<quint8>(value[2]) & 0x07) * 100 + static_cast<quint8>(value[3]);
            break;
        default:
            break;
        }
        offset += 4 + padded;
    }
    return msg;
}

bool NRStunClient::verifyMessageIntegrity(const QByteArray &bytes, const NRStunMessage &message,
                                          const QByteArray &key)
{
    const qsizetype at = message.integrityOffset;
    if (!message.hasMessageIntegrity || at < kHeaderSize || at + 4 + kIntegritySize > bytes.size())
        return false;
    QByteArray covered = bytes.left(at);
    setLength(covered, at - kHeaderSize + 4 + kIntegritySize);
    const QByteArray expected = hmacSha1(key, covered);
    return CRYPTO_memcmp(expected.constData(), bytes.constData() + at + 4, kIntegritySize) == 0;
}

} // namespace Norvik::Network
