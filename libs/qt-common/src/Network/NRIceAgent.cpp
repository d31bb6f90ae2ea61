#include "Norvik/Network/NRIceAgent.h"

#include "Norvik/Network/NRStunClient.h"

#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <algorithm>

namespace Norvik::Network {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 8445 candidate priority: type preference, local preference, component 1.
quint32 candidatePriority(quint32 typePreference, quint32 localPreference)
{
    return (typePreference << 24) | ((localPreference & 0xFFFF) << 8) | 255;
}

bool sameEndpoint(const QHostAddress &address, quint16 port, const QString &candidateAddress, quint16 candidatePort)
{
    return port == candidatePort && address.isEqual(QHostAddress(candidateAddress), QHostAddress::TolerantConversion);
}

QList<QHostAddress> defaultHostAddresses()
{
    QList<QHostAddress> out;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                out.append(entry.ip());
        }
    }
    if (out.isEmpty())
        out.append(QHostAddress(QHostAddress::LocalHost));
    return out;
}

} // namespace

NRIceAgent::NRIceAgent(QObject *parent)
    : QObject(parent)
    , localUfrag_(randomText(4))
    , localPassword_(randomText(22))
{
    stunRetransmitTimer.setInterval(kStunRetransmitMs);
    gatheringTimer.setSingleShot(true);
    checkTimeoutTimer.setSingleShot(true);
    checkTickTimer.setInterval(kCheckTickMs);
    connect(&stunRetransmitTimer, &QTimer::timeout, this, &NRIceAgent::onStunRetransmit);
    connect(&gatheringTimer, &QTimer::timeout, this, &NRIceAgent::onGatheringTimeout);
    connect(&checkTimeoutTimer, &QTimer::timeout, this, &NRIceAgent::onCheckTimeout);
    connect(&checkTickTimer, &QTimer::timeout, this, &NRIceAgent::onCheckTick);
}

NRIceAgent::~NRIceAgent()
{
    if (state_ != NRIceState::Closed) {
        stunRetransmitTimer.stop();
        gatheringTimer.stop();
        checkTimeoutTimer.stop();
        checkTickTimer.stop();
        for (QUdpSocket *socket : std::as_const(sockets))
            socket->close();
        state_ = NRIceState::Closed;
        Q_EMIT stateChanged(state_);
    }
    for (QUdpSocket *socket : std::as_const(sockets)) {
        socket->close();
        socket->deleteLater();
    }
    sockets.clear();
    localCandidates_.clear();
    remoteCandidates.clear();
    candidatePairs_.clear();
    stunTransactions.clear();
}

QString NRIceAgent::randomText(int length)
{
    QString out;
    out.reserve(length);
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->generate() >> 26]));
    return out;
}

NRIceState NRIceAgent::state() const
{
    return state_;
}

QString NRIceAgent::localUfrag() const
{
    return localUfrag_;
}

QString NRIceAgent::localPassword() const
{
    return localPassword_;
}

QList<NRIceCandidate> NRIceAgent::localCandidates() const
{
    return localCandidates_;
}

QList<NRIceCandidatePair> NRIceAgent::candidatePairs() const
{
    return candidatePairs_;
}

void NRIceAgent::setHostAddresses(const QList<QHostAddress> &addresses)
{
    hostAddresses = addresses;
}

void NRIceAgent::addStunServer(const QHostAddress &address, quint16 port)
{
    stunServers.append({address, port});
}

void NRIceAgent::setRemoteCredentials(const QString &ufrag, const QString &password)
{
    remoteUfrag = ufrag;
    remotePassword = password;
}

void NRIceAgent::addRemoteCandidate(const NRIceCandidate &candidate)
{
    remoteCandidates.append(candidate);
    if (gatheringDone && checksRequested)
        startChecks();
}

void NRIceAgent::requestChecks()
{
    checksRequested = true;
    if (gatheringDone && !remoteCandidates.isEmpty())
        startChecks();
}

void NRIceAgent::setState(NRIceState state)
{
    state_ = state;
    Q_EMIT stateChanged(state);
}

void NRIceAgent::addLocalCandidate(const NRIceCandidate &candidate, QUdpSocket *socket)
{
    if (socket)
        sockets.append(socket);
    localCandidates_.append(candidate);
    Q_EMIT localCandidateGathered(candidate);
}

void NRIceAgent::startGathering()
{
    if (!sockets.isEmpty() || gatheringDone || state_ == NRIceState::Closed)
        return;
    const QList<QHostAddress> addresses = hostAddresses.isEmpty() ? defaultHostAddresses() : hostAddresses;
    for (const QHostAddress &address : addresses) {
        auto *socket = new QUdpSocket(this);
        if (!socket->bind(address, 0)) {
            delete socket;
            continue;
        }
        const int index = sockets.size();
        connect(socket, &QUdpSocket::readyRead, this, [this, index] { onReadyRead(index); });
        NRIceCandidate candidate;
        candidate.foundation = QString::number(index + 1);
        candidate.component = QStringLiteral("1");
        candidate.transport = QStringLiteral("udp");
        candidate.priority = candidatePriority(126, 65535 - index);
        candidate.address = address.toString();
        candidate.port = socket->localPort();
        candidate.type = QStringLiteral("host");
        addLocalCandidate(candidate, socket);
    }
    if (sockets.isEmpty()) {
        setState(NRIceState::Failed);
        Q_EMIT failed(QStringLiteral("No local address could be bound"));
        return;
    }
    defaultSocket = sockets.first();

    for (const auto &server : std::as_const(stunServers)) {
        NRStunTransaction transaction;
        transaction.transactionId = NRStunClient::newTransactionId();
        transaction.serverAddress = server.first;
        transaction.serverPort = server.second;
        sockets.first()->writeDatagram(NRStunClient::buildBindingRequest(transaction.transactionId, {}, {}),
                                       server.first, server.second);
        stunTransactions.append(transaction);
        ++pendingStunTransactions;
    }
    if (pendingStunTransactions > 0)
        stunRetransmitTimer.start();
    gatheringTimer.start(gatheringTimeoutMs);
    finishGathering();
}

void NRIceAgent::onStunRetransmit()
{
    if (sockets.isEmpty())
        return;
    bool resent = false;
    for (qsizetype i = 0; i < stunTransactions.size(); ++i) {
        if (stunTransactions[i].done)
            continue;
        NRStunTransaction &transaction = stunTransactions[i];
        ++transaction.attempts;
        if (transaction.attempts >= kMaxStunAttempts) {
            transaction.done = true;
            --pendingStunTransactions;
            finishGathering();
        } else {
            sockets.first()->writeDatagram(NRStunClient::buildBindingRequest(transaction.transactionId, {}, {}),
                                           transaction.serverAddress, transaction.serverPort);
            resent = true;
        }
    }
    if (!resent)
        stunRetransmitTimer.stop();
}

void NRIceAgent::finishGathering()
{
    if (pendingStunTransactions > 0 || gatheringDone)
        return;
    gatheringDone = true;
    completeGathering();
}

void NRIceAgent::onGatheringTimeout()
{
    {
        QMutexLocker lock(&mutex);
        if (gatheringDone)
            return;
        gatheringDone = true;
    }
    completeGathering();
}

void NRIceAgent::completeGathering()
{
    gatheringTimer.stop();
    stunRetransmitTimer.stop();
    Q_EMIT gatheringComplete();
    if (!remoteCandidates.isEmpty() && checksRequested)
        startChecks();
}

void NRIceAgent::startChecks()
{
    if (state_ == NRIceState::Checking || state_ == NRIceState::Connected || state_ == NRIceState::Closed)
        return;
    formPairs();
    if (candidatePairs_.isEmpty())
        return;
    setState(NRIceState::Checking);
    checkTimeoutTimer.start(checkTimeoutMs);
    checkTickTimer.start(kCheckTickMs);
}

void NRIceAgent::formPairs()
{
    candidatePairs_.clear();
    selectedPair = -1;
    for (const NRIceCandidate &local : std::as_const(localCandidates_)) {
        for (const NRIceCandidate &remote : std::as_const(remoteCandidates)) {
            if (candidatePairs_.size() >= kMaxPairs)
                break;
            if (local.transport != remote.transport)
                continue;
            NRIceCandidatePair pair;
            pair.local = local;
            pair.remote = remote;
            const quint64 high = qMax(local.priority, remote.priority);
            const quint64 low = qMin(local.priority, remote.priority);
            pair.priority = (high << 32) + 2 * low + (high > low ? 1 : 0);
            candidatePairs_.append(pair);
        }
        if (candidatePairs_.size() >= kMaxPairs)
            break;
    }
    std::stable_sort(candidatePairs_.begin(), candidatePairs_.end(),
                     [](const NRIceCandidatePair &a, const NRIceCandidatePair &b) { return a.priority > b.priority; });
}

QUdpSocket *NRIceAgent::socketForPair(const NRIceCandidatePair &pair) const
{
    const qsizetype n = qMin(localCandidates_.size(), sockets.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (localCandidates_[i].address == pair.local.address && localCandidates_[i].port == pair.local.port)
            return sockets[i];
    }
    return defaultSocket;
}

void NRIceAgent::onCheckTick()
{
    if (state_ != NRIceState::Checking) {
        checkTickTimer.stop();
        return;
    }
    for (NRIceCandidatePair &pair : candidatePairs_) {
        if (pair.state != 0)
            continue;
        pair.state = 1;
        ++pair.attempts;
        pair.transactionId = NRStunClient::newTransactionId();
        const QByteArray request = NRStunClient::buildBindingRequest(
            pair.transactionId, remoteUfrag + QLatin1Char(':') + localUfrag_, remotePassword);
        if (QUdpSocket *socket = socketForPair(pair))
            socket->writeDatagram(request, QHostAddress(pair.remote.address), pair.remote.port);
        break;
    }
    bool allDone = true;
    bool anySucceeded = false;
    for (const NRIceCandidatePair &pair : std::as_const(candidatePairs_)) {
        allDone = allDone && pair.state >= 2;
        anySucceeded = anySucceeded || pair.state == 2;
    }
    if (allDone && !anySucceeded) {
        checkTickTimer.stop();
        checkTimeoutTimer.stop();
        setState(NRIceState::Failed);
        Q_EMIT failed(QStringLiteral("All connectivity checks failed"));
    }
}

void NRIceAgent::onCheckTimeout()
{
    checkTickTimer.stop();
    if (state_ == NRIceState::Checking) {
        setState(NRIceState::Failed);
        Q_EMIT failed(QStringLiteral("ICE connectivity check timed out"));
    }
}

void NRIceAgent::onReadyRead(int socketIndex)
{
    if (socketIndex < 0 || socketIndex >= sockets.size())
        return;
    QUdpSocket *socket = sockets[socketIndex];
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (!datagram.isValid())
            continue;
        const QByteArray data = datagram.data();
        const QHostAddress from = datagram.senderAddress();
        const quint16 fromPort = static_cast<quint16>(datagram.senderPort());
        if (NRStunClient::parseMessage(data)) {
            handleStun(socketIndex, data, from, fromPort);
            continue;
        }
        // Application data is taken only from the peer end of a pair whose
        // check was answered, and only once connected.
        if (state_ != NRIceState::Connected || selectedPair < 0)
            continue;
        const bool fromPeer = std::any_of(candidatePairs_.cbegin(), candidatePairs_.cend(), [&](const auto &pair) {
            return pair.state == 2 && sameEndpoint(from, fromPort, pair.remote.address, pair.remote.port);
        });
        if (fromPeer)
            Q_EMIT dataReceived(data);
    }
}

void NRIceAgent::handleStun(int socketIndex, const QByteArray &datagram, const QHostAddress &from, quint16 fromPort)
{
    const std::optional<NRStunMessage> message = NRStunClient::parseMessage(datagram);
    if (!message)
        return;

    if (message->type == NRStunClient::kBindingRequest) {
        // A check from the peer: it must name us and it must be keyed with our
        // password, or anyone could learn our addresses.
        if (remoteUfrag.isEmpty() || !message->hasFingerprint || !message->hasMessageIntegrity)
            return;
        if (message->username != (localUfrag_ + QLatin1Char(':') + remoteUfrag).toUtf8())
            return;
        if (!NRStunClient::verifyMessageIntegrity(datagram, *message, localPassword_.toUtf8()))
            return;
        sockets[socketIndex]->writeDatagram(
            NRStunClient::buildBindingResponse(message->transactionId, from, fromPort, localPassword_), from, fromPort);
        return;
    }
    if (message->type != NRStunClient::kBindingSuccess && message->type != NRStunClient::kBindingError)
        return;

    for (NRStunTransaction &transaction : stunTransactions) {
        if (transaction.transactionId != message->transactionId)
            continue;
        if (transaction.done || transaction.serverPort != fromPort
            || !transaction.serverAddress.isEqual(from, QHostAddress::TolerantConversion))
            return;
        transaction.done = true;
        --pendingStunTransactions;
        if (message->type == NRStunClient::kBindingSuccess && !message->mappedAddress.isNull()) {
            const QString mapped = message->mappedAddress.toString();
            const bool known = std::any_of(localCandidates_.cbegin(), localCandidates_.cend(), [&](const auto &c) {
                return c.address == mapped && c.port == message->mappedPort;
            });
            if (!known && !localCandidates_.isEmpty()) {
                NRIceCandidate candidate;
                candidate.foundation = QStringLiteral("srflx1");
                candidate.component = QStringLiteral("1");
                candidate.transport = QStringLiteral("udp");
                candidate.priority = candidatePriority(100, 65535);
                candidate.address = mapped;
                candidate.port = message->mappedPort;
                candidate.type = QStringLiteral("srflx");
                candidate.relatedAddress = localCandidates_.first().address;
                candidate.relatedPort = localCandidates_.first().port;
                addLocalCandidate(candidate, nullptr);
            }
        }
        finishGathering();
        return;
    }

    for (qsizetype i = 0; i < candidatePairs_.size(); ++i) {
        NRIceCandidatePair &pair = candidatePairs_[i];
        if (pair.state != 1 || pair.transactionId != message->transactionId)
            continue;
        if (!sameEndpoint(from, fromPort, pair.remote.address, pair.remote.port))
            return;
        if (!remotePassword.isEmpty()
            && !(message->hasMessageIntegrity
                 && NRStunClient::verifyMessageIntegrity(datagram, *message, remotePassword.toUtf8())))
            return;
        if (message->type == NRStunClient::kBindingError) {
            pair.state = 3;
            return;
        }
        pair.state = 2;
        if (state_ == NRIceState::Checking) {
            selectedPair = static_cast<int>(i);
            checkTickTimer.stop();
            checkTimeoutTimer.stop();
            setState(NRIceState::Connected);
            Q_EMIT connected();
        }
        return;
    }
}

bool NRIceAgent::sendData(const QByteArray &data)
{
    if (state_ != NRIceState::Connected || selectedPair < 0 || selectedPair >= candidatePairs_.size())
        return false;
    const NRIceCandidatePair &pair = candidatePairs_[selectedPair];
    QUdpSocket *socket = socketForPair(pair);
    if (!socket)
        return false;
    return socket->writeDatagram(data, QHostAddress(pair.remote.address), pair.remote.port) == data.size();
}

} // namespace Norvik::Network
