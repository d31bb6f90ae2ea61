/*
 * Starts a fresh reference server for each test, with or without a relay resume grace. It opens a
 * session with both the agent and the technician on the relay, then uses a test hook to close only
 * the technician's socket with code 1011. End collects every text frame its socket receives and
 * answers two questions about them. join opens one socket and waits for its first frame, open
 * builds the whole session on top of join, and drop triggers the close. Each test clears the
 * agent's frames right after open, so that only frames caused by the drop are judged.
 */
#include "NRTestServer.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

// A technician's relay socket that closes while its session goes on may dial
// again: with a resume grace the PC is told the technician left only when it
// does not come back in time; an ended session tells it at once.
class TestServerRelayGrace : public QObject
{
    Q_OBJECT

    struct End
    {
        // join's lambda keeps the End's address. It stays fixed because an End only ever lives on
        // the heap behind a unique_ptr, and the socket dies with it.
        std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
        QStringList texts;
        bool peerLeft() const
        {
            // A plain substring test on the whole frame, so any frame naming PEER_DISCONNECTED
            // counts.
            return std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.contains(QLatin1String("PEER_DISCONNECTED")); });
        }
        bool sawPeers(bool technician) const
        {
            // Looks for compact JSON inside a PEERS_UPDATED frame. For example, sawPeers(false)
            // needs the text "technician":false, so a frame with a space after the colon would not
            // match.
            const QString wanted = QStringLiteral("\"technician\":%1").arg(technician ? QStringLiteral("true") : QStringLiteral("false"));
            return std::any_of(texts.begin(), texts.end(), [&](const QString &t) {
                return t.contains(QLatin1String("PEERS_UPDATED")) && t.contains(wanted);
            });
        }
    };

    static std::unique_ptr<End> join(const NRTestServer &server, const QString &token, const QString &role)
    {
        auto end = std::make_unique<End>();
        End *e = end.get();
        QObject::connect(e->socket.get(), &QWebSocket::textMessageReceived, [e](const QString &t) { e->texts << t; });
        QUrl url(server.relayUrl());
        url.setQuery(QUrlQuery{{QStringLiteral("token"), token}, {QStringLiteral("role"), role}});
        QSignalSpy connected(e->socket.get(), &QWebSocket::connected);
        e->socket->open(url);
        // Waits up to 15 s for the open and then up to 15 s for a first frame. A socket that is
        // accepted but never spoken to therefore counts as failure and yields null.
        if (!connected.wait(15000) || !QTest::qWaitFor([e] { return !e->texts.isEmpty(); }, 15000))
            return nullptr;
        return end;
    }

    struct Session
    {
        NRTestServer::Session session;
        std::unique_ptr<End> agent, technician;
    };

    // Approving as the device yields the agent's token. The agent joins before the technician, and
    // success needs the agent to have seen the technician present.
    static bool open(const NRTestServer &server, const QString &admin, Session &s)
    {
        const auto device = server.registerDevice(admin, QStringLiteral("grace-pc"));
        s.session = server.createSession(admin, device.id);
        const QString agentToken = server.approve(device, s.session.id);
        s.agent = join(server, agentToken, QStringLiteral("agent"));
        s.technician = join(server, s.session.technicianToken, QStringLiteral("technician"));
        return s.agent && s.technician && QTest::qWaitFor([&] { return s.agent->sawPeers(true); }, 15000);
    }

    static void drop(const NRTestServer &server, const QString &admin, const QString &sessionId)
    {
        // Closes only the technician's socket, server side, with code 1011. The reason text is
        // what technicianNotBackInTimeIsReported looks for in the notice. A failed QCOMPARE here
        // returns only from this helper, though the failure is still recorded.
        const auto r = server.post(QStringLiteral("/test/sessions/%1/relay/drop").arg(sessionId),
                                   {{QStringLiteral("role"), QStringLiteral("technician")}, {QStringLiteral("code"), 1011},
                                    {QStringLiteral("reason"), QStringLiteral("relay restarting")}},
                                   NRTestServer::bearer(admin));
        QCOMPARE(r.status, 204);
    }

private Q_SLOTS:
    void technicianBackWithinTheGraceKeepsThePc()
    {
        NRTestServer server;
        NRTestServer::Options options;
        // A 60000 ms grace is far longer than the 15 s waits, so the rejoin always lands inside
        // it.
        options.extraArguments = {QStringLiteral("--relay-resume-grace"), QStringLiteral("60000")};
        QVERIFY2(server.start(options), qPrintable(server.output()));
        const QString admin = server.adminToken();
        Session s;
        QVERIFY(open(server, admin, s));
        s.agent->texts.clear();
        drop(server, admin, s.session.id);
        // Even within the grace the agent hears at once that the technician is absent; only the
        // disconnect notice is held back.
        QVERIFY(QTest::qWaitFor([&] { return s.agent->sawPeers(false); }, 15000));
        // The rejoin uses a token newly issued for the session through the relay-token route.
        const auto renewed = server.post(QStringLiteral("/sessions/%1/relay-token").arg(s.session.id), {}, NRTestServer::bearer(admin));
        QCOMPARE(renewed.status, 200);
        auto again = join(server, renewed.data().value(QStringLiteral("relayToken")).toString(), QStringLiteral("technician"));
        QVERIFY(again);
        QVERIFY(QTest::qWaitFor([&] { return s.agent->sawPeers(true); }, 15000));
        // Both ends talk again; the PC never heard that the technician left.
        again->socket->sendTextMessage(QStringLiteral("{\"type\":\"HELLO\"}"));
        // The agent must receive the exact frame the technician sent.
        QVERIFY(QTest::qWaitFor([&] { return s.agent->texts.contains(QStringLiteral("{\"type\":\"HELLO\"}")); }, 15000));
        QVERIFY(!s.agent->peerLeft());

    }

    // The "no grace" row passes no option at all. The 300 ms grace expires well inside the 15 s
    // wait for the notice.
    void technicianNotBackInTimeIsReported_data()
    {
        QTest::addColumn<QString>("grace");
        QTest::newRow("no grace") << QString();
        QTest::newRow("short grace") << QStringLiteral("300");
    }

    void technicianNotBackInTimeIsReported()
    {
        QFETCH(QString, grace);
        NRTestServer server;
        NRTestServer::Options options;
        if (!grace.isEmpty())
            options.extraArguments = {QStringLiteral("--relay-resume-grace"), grace};
        QVERIFY2(server.start(options), qPrintable(server.output()));
        const QString admin = server.adminToken();
        Session s;
        QVERIFY(open(server, admin, s));
        s.agent->texts.clear();
        drop(server, admin, s.session.id);
        QVERIFY(QTest::qWaitFor([&] { return s.agent->peerLeft(); }, 15000));
        QVERIFY(s.agent->sawPeers(false));
        // The wait above already found such a frame, so find_if cannot return end here.
        const QString notice = *std::find_if(s.agent->texts.begin(), s.agent->texts.end(),
                                             [](const QString &t) { return t.contains(QLatin1String("PEER_DISCONNECTED")); });
        QVERIFY(notice.contains(QLatin1String("relay restarting")));
    }
};

QTEST_MAIN(TestServerRelayGrace)
#include "tst_server_relay_grace.moc"
