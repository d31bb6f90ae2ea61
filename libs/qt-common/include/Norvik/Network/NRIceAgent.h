#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

class QUdpSocket;

namespace Norvik::Network {

struct NRIceCandidate
{
    QString foundation;
    QString component;
    QString transport; // candidates pair only with their own transport
    quint32 priority = 0;
    QString address;
    quint16 port = 0;
    QString type; // "host" or "srflx"
    QString relatedAddress;
    quint16 relatedPort = 0;
};

struct NRIceCandidatePair
{
    NRIceCandidate local;
    NRIceCandidate remote;
    quint64 priority = 0;
    quint8 state = 0; // 0 waiting, 1 in progress, 2 succeeded, 3+ failed
    qint32 attempts = 0;
    QByteArray transactionId;
};

struct NRStunTransaction
{
    QByteArray transactionId;
    QHostAddress serverAddress;
    quint16 serverPort = 0;
    qint32 attempts = 0;
    bool done = false;
};

enum class NRIceState : int {
    New = 0,
    Checking = 2,
    Connected = 3,
    Failed = 4,
    Closed = 5,
};

// Connectivity checks over UDP in the manner of ICE: binds one socket per
// local address, gathers host and server-reflexive candidates, pairs them with
// the peer's, checks pairs with authenticated Binding Requests and answers the
// peer's checks. The first pair whose check is answered carries data.
class NRIceAgent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Norvik::Network::NRIceState state READ state NOTIFY stateChanged)

public:
    static constexpr int kMaxPairs = 100;
    static constexpr int kCheckTickMs = 50;
    static constexpr int kStunRetransmitMs = 500;
    static constexpr int kMaxStunAttempts = 4;

    Q_INVOKABLE explicit NRIceAgent(QObject *parent = nullptr);
    ~NRIceAgent() override;

    NRIceState state() const;
    QString localUfrag() const;
    QString localPassword() const;
    QList<NRIceCandidate> localCandidates() const;
    QList<NRIceCandidatePair> candidatePairs() const;

    // Addresses to bind; by default every non-loopback IPv4 address of an
    // interface that is up, or the loopback address when there is none.
    void setHostAddresses(const QList<QHostAddress> &addresses);
    // STUN servers asked for the server-reflexive candidate while gathering.
    void addStunServer(const QHostAddress &address, quint16 port);
    void setRemoteCredentials(const QString &ufrag, const QString &password);
    void addRemoteCandidate(const NRIceCandidate &candidate);

    // Binds the sockets, announces the host candidates and asks the STUN
    // servers. Gathering ends when every server answered or gave up, or after
    // the gathering limit.
    void startGathering();
    // Checks start once gathering is complete and remote candidates are known.
    void requestChecks();

    // Sends one datagram over the selected pair; false unless connected.
    bool sendData(const QByteArray &data);

Q_SIGNALS:
    void stateChanged(Norvik::Network::NRIceState state);
    void localCandidateGathered(const Norvik::Network::NRIceCandidate &candidate);
    void gatheringComplete();
    void dataReceived(const QByteArray &data);
    void connected();
    void failed(const QString &reason);

private:
    void setState(NRIceState state);
    void startChecks();
    void formPairs();
    void onCheckTick();
    void onCheckTimeout();
    void onStunRetransmit();
    void finishGathering();
    void onGatheringTimeout();
    void completeGathering();
    QUdpSocket *socketForPair(const NRIceCandidatePair &pair) const;
    void onReadyRead(int socketIndex);
    void handleStun(int socketIndex, const QByteArray &datagram, const QHostAddress &from, quint16 fromPort);
    void addLocalCandidate(const NRIceCandidate &candidate, QUdpSocket *socket);
    static QString randomText(int length);

    QString localUfrag_;
    QString localPassword_;
    QString remoteUfrag;
    QString remotePassword;
    int gatheringTimeoutMs = 5000;
    int checkTimeoutMs = 5000;
    NRIceState state_ = NRIceState::New;
    QList<NRIceCandidate> localCandidates_;
    QList<NRIceCandidate> remoteCandidates;
    QList<NRIceCandidatePair> candidatePairs_;
    QList<QUdpSocket *> sockets;
    QList<NRStunTransaction> stunTransactions;
    QUdpSocket *defaultSocket = nullptr;
    int pendingStunTransactions = 0;
    QTimer stunRetransmitTimer;
    QTimer gatheringTimer;
    QTimer checkTimeoutTimer;
    QTimer checkTickTimer;
    QMutex mutex;
    bool gatheringDone = false;
    bool checksRequested = false;

    QList<QHostAddress> hostAddresses;
    QList<QPair<QHostAddress, quint16>> stunServers;
    int selectedPair = -1;
};

} // namespace Norvik::Network

Q_DECLARE_METATYPE(Norvik::Network::NRIceCandidate)
