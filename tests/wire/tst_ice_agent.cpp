// The ICE agent over real loopback UDP sockets: credentials, pairing rules,
// checks between two agents, authentication of checks, gathering from a STUN
// server and the two failure paths.
#include "Norvik/Network/NRIceAgent.h"
#include "Norvik/Network/NRStunClient.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

using namespace Norvik::Network;

namespace {

constexpr quint32 kHostPriority = (126u << 24) | (65535u << 8) | 255u;

NRIceCandidate remoteCandidate(const QString &address, quint16 port, quint32 priority,
                               const QString &transport = QStringLiteral("udp"))
{
    NRIceCandidate c;
    c.foundation = QStringLiteral("r");
    c.component = QStringLiteral("1");
    c.transport = transport;
    c.priority = priority;
    c.address = address;
    c.port = port;
    c.type = QStringLiteral("host");
    return c;
}

// Starts gathering on 127.0.0.1 and waits for it to finish.
void gatherOnLoopback(NRIceAgent &agent, const QList<QHostAddress> &addresses = {QHostAddress(QHostAddress::LocalHost)})
{
    QSignalSpy done(&agent, &NRIceAgent::gatheringComplete);
    agent.setHostAddresses(addresses);
    agent.startGathering();
    if (done.isEmpty())
        QVERIFY(done.wait(10000));
}

QByteArray readOne(QUdpSocket &socket, QHostAddress *from = nullptr, quint16 *port = nullptr)
{
    // The agent answers from the event loop, so wait by spinning it.
    if (!QTest::qWaitFor([&socket] { return socket.hasPendingDatagrams(); }, 5000))
        return {};
    const QNetworkDatagram d = socket.receiveDatagram();
    if (from)
        *from = d.senderAddress();
    if (port)
        *port = quint16(d.senderPort());
    return d.data();
}

} // namespace

class TestIceAgent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialState()
    {
        NRIceAgent agent;
        QCOMPARE(agent.state(), NRIceState::New);
        QCOMPARE(agent.property("state").value<NRIceState>(), NRIceState::New);
        const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9+/]+$"));
        QCOMPARE(agent.localUfrag().size(), 4);
        QCOMPARE(agent.localPassword().size(), 22);
        QVERIFY(alphabet.match(agent.localUfrag()).hasMatch());
        QVERIFY(alphabet.match(agent.localPassword()).hasMatch());
        NRIceAgent other;
        QVERIFY(agent.localPassword() != other.localPassword());

        QObject *made = NRIceAgent::staticMetaObject.newInstance();
        QVERIFY(qobject_cast<NRIceAgent *>(made));
        delete made;
    }

    void hostCandidates()
    {
        NRIceAgent agent;
        QSignalSpy gathered(&agent, &NRIceAgent::localCandidateGathered);
        gatherOnLoopback(agent, {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.2")});
        QCOMPARE(gathered.count(), 2);
        const auto first = gathered.at(0).first().value<NRIceCandidate>();
        QCOMPARE(first.address, QStringLiteral("127.0.0.1"));
        QVERIFY(first.port != 0);
        QCOMPARE(first.transport, QStringLiteral("udp"));
        QCOMPARE(first.type, QStringLiteral("host"));
        QCOMPARE(first.priority, kHostPriority);
        QCOMPARE(agent.state(), NRIceState::New);
    }

    void pairPriorities()
    {
        NRIceAgent agent;
        gatherOnLoopback(agent);
        const quint32 high = 0xFFFFFFF0u;
        agent.addRemoteCandidate(remoteCandidate("127.0.0.1", 9, 200));
        agent.addRemoteCandidate(remoteCandidate("127.0.0.1", 9, high));
        agent.addRemoteCandidate(remoteCandidate("127.0.0.1", 9, kHostPriority));
        agent.addRemoteCandidate(remoteCandidate("127.0.0.1", 9, 5, QStringLiteral("tcp")));
        agent.setRemoteCredentials(QStringLiteral("peer"), QStringLiteral("peerpasswordpeerpasswo"));
        QSignalSpy states(&agent, &NRIceAgent::stateChanged);
        agent.requestChecks();
        QCOMPARE(agent.state(), NRIceState::Checking);
        QCOMPARE(states.count(), 1);
        const auto pairs = agent.candidatePairs();
        // The tcp candidate pairs with nothing; the rest sort highest first,
        // the larger priority in the upper 32 bits whichever side holds it.
        QCOMPARE(pairs.size(), 3);
        QCOMPARE(pairs[0].priority, (quint64(high) << 32) + 2 * quint64(kHostPriority) + 1);
        QCOMPARE(pairs[1].priority, (quint64(kHostPriority) << 32) + 2 * quint64(kHostPriority));
        QCOMPARE(pairs[2].priority, (quint64(kHostPriority) << 32) + 2 * 200 + 1);
        for (const auto &pair : pairs)
            QCOMPARE(pair.attempts <= 1, true);
    }

    void pairLimit()
    {
        NRIceAgent agent;
        QList<QHostAddress> locals;
        for (int i = 1; i <= 11; ++i)
            locals.append(QHostAddress(QStringLiteral("127.0.0.%1").arg(i)));
        gatherOnLoopback(agent, locals);
        QCOMPARE(agent.localCandidates().size(), 11);
        for (int i = 0; i < 10; ++i)
            agent.addRemoteCandidate(remoteCandidate("127.0.1.1", quint16(1000 + i), quint32(i)));
        agent.requestChecks();
        QCOMPARE(agent.candidatePairs().size(), 100);
    }

    void checksConnectTwoAgents()
    {
        NRIceAgent a;
        NRIceAgent b;
        gatherOnLoopback(a);
        gatherOnLoopback(b);
        a.setRemoteCredentials(b.localUfrag(), b.localPassword());
        b.setRemoteCredentials(a.localUfrag(), a.localPassword());
        for (const auto &c : b.localCandidates())
            a.addRemoteCandidate(c);
        for (const auto &c : a.localCandidates())
            b.addRemoteCandidate(c);
        QSignalSpy aConnected(&a, &NRIceAgent::connected);
        QSignalSpy bConnected(&b, &NRIceAgent::connected);
        QSignalSpy bData(&b, &NRIceAgent::dataReceived);
        QSignalSpy aData(&a, &NRIceAgent::dataReceived);
        a.requestChecks();
        b.requestChecks();
        QVERIFY(aConnected.count() == 1 || aConnected.wait(5000));
        QVERIFY(bConnected.count() == 1 || bConnected.wait(5000));
        QCOMPARE(a.state(), NRIceState::Connected);
        QCOMPARE(b.state(), NRIceState::Connected);

        QVERIFY(a.sendData("hello over udp"));
        QVERIFY(bData.wait(5000));
        QCOMPARE(bData.first().first().toByteArray(), QByteArray("hello over udp"));
        QVERIFY(b.sendData("and back"));
        QVERIFY(aData.wait(5000));
        QCOMPARE(aData.first().first().toByteArray(), QByteArray("and back"));
    }

    void checksMustBeAuthenticated()
    {
        NRIceAgent agent;
        gatherOnLoopback(agent);
        agent.setRemoteCredentials(QStringLiteral("peer"), QStringLiteral("peerpasswordpeerpasswo"));
        const NRIceCandidate local = agent.localCandidates().first();
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        const QString username = agent.localUfrag() + QStringLiteral(":peer");
        const QByteArray wrongPassword = NRStunClient::newTransactionId();
        const QByteArray wrongUser = NRStunClient::newTransactionId();
        const QByteArray noIntegrity = NRStunClient::newTransactionId();
        const QByteArray good = NRStunClient::newTransactionId();
        const QHostAddress to(local.address);
        peer.writeDatagram(NRStunClient::buildBindingRequest(wrongPassword, username, QStringLiteral("guess")), to,
                           local.port);
        peer.writeDatagram(NRStunClient::buildBindingRequest(wrongUser, QStringLiteral("zzzz:peer"),
                                                             agent.localPassword()),
                           to, local.port);
        peer.writeDatagram(NRStunClient::buildBindingRequest(noIntegrity, username, {}), to, local.port);
        peer.writeDatagram(NRStunClient::buildBindingRequest(good, username, agent.localPassword()), to, local.port);
        // Only the last request is answered, keyed with the agent's password
        // and telling the peer its own address.
        const QByteArray answer = readOne(peer);
        const auto parsed = NRStunClient::parseMessage(answer);
        QVERIFY(parsed);
        QCOMPARE(parsed->transactionId, good);
        QCOMPARE(parsed->type, NRStunClient::kBindingSuccess);
        QVERIFY(NRStunClient::verifyMessageIntegrity(answer, *parsed, agent.localPassword().toUtf8()));
        QCOMPARE(parsed->mappedPort, peer.localPort());
        QVERIFY(!peer.hasPendingDatagrams());
    }

    void dataOnlyFromPeer()
    {
        // Before a pair is up, datagrams are not data.
        NRIceAgent agent;
        gatherOnLoopback(agent);
        agent.setRemoteCredentials(QStringLiteral("peer"), QStringLiteral("peerpasswordpeerpasswo"));
        const NRIceCandidate local = agent.localCandidates().first();
        QSignalSpy data(&agent, &NRIceAgent::dataReceived);
        QUdpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress::LocalHost, 0));
        const QHostAddress to(local.address);
        stranger.writeDatagram("noise", to, local.port);
        // A valid check sent after the noise: once it is answered, the noise
        // has been read too.
        stranger.writeDatagram(NRStunClient::buildBindingRequest(NRStunClient::newTransactionId(),
                                                                 agent.localUfrag() + QStringLiteral(":peer"),
                                                                 agent.localPassword()),
                               to, local.port);
        QVERIFY(!readOne(stranger).isEmpty());
        QCOMPARE(data.count(), 0);
        QVERIFY(!agent.sendData("x"));
    }

    void checkTimesOut()
    {
        // The remote candidate is a socket that never answers.
        QUdpSocket silent;
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        NRIceAgent agent;
        gatherOnLoopback(agent);
        agent.setRemoteCredentials(QStringLiteral("peer"), QStringLiteral("peerpasswordpeerpasswo"));
        agent.addRemoteCandidate(remoteCandidate("127.0.0.1", silent.localPort(), 1000));
        QSignalSpy failures(&agent, &NRIceAgent::failed);
        QSignalSpy states(&agent, &NRIceAgent::stateChanged);
        agent.requestChecks();
        QCOMPARE(agent.state(), NRIceState::Checking);
        // The check is sent with the peer's credentials.
        const QByteArray request = readOne(silent);
        const auto parsed = NRStunClient::parseMessage(request);
        QVERIFY(parsed);
        QCOMPARE(parsed->username, (QStringLiteral("peer:") + agent.localUfrag()).toUtf8());
        QVERIFY(NRStunClient::verifyMessageIntegrity(request, *parsed, "peerpasswordpeerpasswo"));
        QVERIFY(failures.wait(10000));
        QCOMPARE(failures.first().first().toString(), QStringLiteral("ICE connectivity check timed out"));
        QCOMPARE(agent.state(), NRIceState::Failed);
        QCOMPARE(states.last().first().value<NRIceState>(), NRIceState::Failed);
    }

    void allChecksFail()
    {
        // A peer that answers every check with a Binding error response.
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        connect(&peer, &QUdpSocket::readyRead, &peer, [&peer] {
            while (peer.hasPendingDatagrams()) {
                const QNetworkDatagram d = peer.receiveDatagram();
                const auto request = NRStunClient::parseMessage(d.data());
                if (!request)
                    continue;
                QByteArray error = NRStunClient::buildBindingResponse(request->transactionId,
                                                                      d.senderAddress(), 1, {});
                error[0] = 0x01;
                error[1] = 0x11;
                // Type changed after the fingerprint was computed: recompute it.
                const quint32 fp = NRStunClient::fingerprint(error.left(error.size() - 8));
                qToBigEndian<quint32>(fp, error.data() + error.size() - 4);
                peer.writeDatagram(error, d.senderAddress(), quint16(d.senderPort()));
            }
        });
        NRIceAgent agent;
        gatherOnLoopback(agent);
        agent.setRemoteCredentials(QStringLiteral("peer"), QString());
        agent.addRemoteCandidate(remoteCandidate("127.0.0.1", peer.localPort(), 1000));
        agent.addRemoteCandidate(remoteCandidate("127.0.0.1", peer.localPort(), 2000));
        QSignalSpy failures(&agent, &NRIceAgent::failed);
        agent.requestChecks();
        QVERIFY(failures.wait(4000));
        QCOMPARE(failures.first().first().toString(), QStringLiteral("All connectivity checks failed"));
        QCOMPARE(agent.state(), NRIceState::Failed);
    }

    void gatheringFromStunServer()
    {
        QUdpSocket server;
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        int requests = 0;
        connect(&server, &QUdpSocket::readyRead, &server, [&] {
            while (server.hasPendingDatagrams()) {
                const QNetworkDatagram d = server.receiveDatagram();
                const auto request = NRStunClient::parseMessage(d.data());
                if (!request)
                    continue;
                ++requests;
                QVERIFY(request->username.isEmpty());
                QVERIFY(!request->hasMessageIntegrity);
                server.writeDatagram(NRStunClient::buildBindingResponse(request->transactionId,
                                                                        QHostAddress("203.0.113.5"), 4242, {}),
                                     d.senderAddress(), quint16(d.senderPort()));
            }
        });
        NRIceAgent agent;
        agent.addStunServer(QHostAddress::LocalHost, server.localPort());
        QSignalSpy gathered(&agent, &NRIceAgent::localCandidateGathered);
        QSignalSpy done(&agent, &NRIceAgent::gatheringComplete);
        agent.setHostAddresses({QHostAddress(QHostAddress::LocalHost)});
        agent.startGathering();
        QVERIFY(done.wait(5000));
        QCOMPARE(gathered.count(), 2);
        const auto srflx = gathered.at(1).first().value<NRIceCandidate>();
        QCOMPARE(srflx.type, QStringLiteral("srflx"));
        QCOMPARE(srflx.address, QStringLiteral("203.0.113.5"));
        QCOMPARE(srflx.port, quint16(4242));
        QCOMPARE(srflx.relatedAddress, QStringLiteral("127.0.0.1"));
        QCOMPARE(requests, 1);
    }

    void gatheringGivesUpOnSilentServer()
    {
        QUdpSocket server;
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        NRIceAgent agent;
        agent.addStunServer(QHostAddress::LocalHost, server.localPort());
        QSignalSpy gathered(&agent, &NRIceAgent::localCandidateGathered);
        QSignalSpy done(&agent, &NRIceAgent::gatheringComplete);
        agent.setHostAddresses({QHostAddress(QHostAddress::LocalHost)});
        agent.startGathering();
        QVERIFY(done.wait(5000));
        QCOMPARE(done.count(), 1);
        QCOMPARE(gathered.count(), 1);
        int requests = 0;
        while (server.hasPendingDatagrams()) {
            const auto request = NRStunClient::parseMessage(server.receiveDatagram().data());
            QVERIFY(request);
            QCOMPARE(request->type, NRStunClient::kBindingRequest);
            ++requests;
        }
        // The first request and three resends, all with one transaction id.
        QCOMPARE(requests, 4);
    }

    void closingEmitsClosed()
    {
        auto *agent = new NRIceAgent;
        gatherOnLoopback(*agent);
        QList<NRIceState> seen;
        connect(agent, &NRIceAgent::stateChanged, this, [&seen](NRIceState s) { seen.append(s); });
        delete agent;
        QCOMPARE(seen, QList<NRIceState>{NRIceState::Closed});
    }
};

QTEST_GUILESS_MAIN(TestIceAgent)
#include "tst_ice_agent.moc"
