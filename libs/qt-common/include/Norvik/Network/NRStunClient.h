#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QUdpSocket;

namespace Norvik::Network {

// Answer to a Binding Request: the address and port the server saw.
struct NRStunResult
{
    QHostAddress mappedAddress;
    quint16 mappedPort = 0;
    QHostAddress serverAddress;
    quint16 serverPort = 0;
    qint64 rttMs = 0;
};

// What the parser takes out of one STUN message. Only the attributes the
// toolkit uses are kept; the rest are skipped after their bounds are checked.
struct NRStunMessage
{
    quint16 type = 0;
    QByteArray transactionId; // 12 bytes
    QByteArray username;
    bool hasMessageIntegrity = false;
    int integrityOffset = 0; // offset of the MESSAGE-INTEGRITY attribute header
    bool hasFingerprint = false; // present and matching
    QHostAddress mappedAddress; // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS
    quint16 mappedPort = 0;
    int errorCode = 0; // ERROR-CODE as class * 100 + number, 0 when absent
};

class NRStunClient : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 kBindingRequest = 0x0001;
    static constexpr quint16 kBindingSuccess = 0x0101;
    static constexpr quint16 kBindingError = 0x0111;
    static constexpr quint16 kAttrMappedAddress = 0x0001;
    static constexpr quint16 kAttrUsername = 0x0006;
    static constexpr quint16 kAttrMessageIntegrity = 0x0008;
    static constexpr quint16 kAttrErrorCode = 0x0009;
    static constexpr quint16 kAttrXorMappedAddress = 0x0020;
    static constexpr quint16 kAttrFingerprint = 0x8028;
    static constexpr quint32 kMagicCookie = 0x2112A442;
    static constexpr int kHeaderSize = 20;
    static constexpr int kRetransmitMs = 500;
    static constexpr int kMaxAttempts = 4;

    Q_INVOKABLE explicit NRStunClient(QObject *parent = nullptr);
    ~NRStunClient() override;

    // Credentials for the next request: USERNAME and MESSAGE-INTEGRITY, and
    // the key the answer's integrity is checked with.
    void setCredentials(const QString &username, const QString &password);

    // Sends a Binding Request from a socket of its own and resends it every
    // 500 ms until an answer comes or four requests went unanswered. The
    // outcome is resultReady or errorOccurred. False when no socket could be
    // bound or the request could not be sent.
    bool sendBindingRequest(const QHostAddress &server, quint16 port);
    void cancel();

    static QByteArray buildBindingRequest(const QByteArray &transactionId, const QString &username,
                                          const QString &password);
    // Success answer carrying XOR-MAPPED-ADDRESS, then MESSAGE-INTEGRITY when
    // a password is given, then FINGERPRINT.
    static QByteArray buildBindingResponse(const QByteArray &transactionId, const QHostAddress &mappedAddress,
                                           quint16 mappedPort, const QString &password);
    static quint32 fingerprint(const QByteArray &data);
    static QByteArray newTransactionId();

    // Absent unless the bytes are one well-formed STUN message: header with
    // cookie, length matching the datagram, attributes inside it, FINGERPRINT
    // (when present) last and correct.
    static std::optional<NRStunMessage> parseMessage(const QByteArray &bytes);
    // HMAC-SHA1 check of a parsed message's MESSAGE-INTEGRITY under the key.
    static bool verifyMessageIntegrity(const QByteArray &bytes, const NRStunMessage &message,
                                       const QByteArray &key);

Q_SIGNALS:
    void resultReady(const Norvik::Network::NRStunResult &result);
    void errorOccurred(const QString &error);

private:
    void sendCurrent();
    void onReadyRead();
    void onRetransmit();
    void finish();

    QByteArray m_transactionId;
    QTimer m_retransmitTimer;
    QHostAddress m_serverAddress;
    quint16 m_serverPort = 0;
    QString m_username;
    QString m_password;
    QMetaObject::Connection m_readConnection;
    QMetaObject::Connection m_timerConnection;
    int m_attempts = 0;
    qint64 m_sentAtMs = 0;
    QUdpSocket *m_socket = nullptr;
};

} // namespace Norvik::Network

Q_DECLARE_METATYPE(Norvik::Network::NRStunResult)
