// Session chat at the console against the reference server (history), its
// relay and the receiving PC's session handler, keyed and unkeyed.

#include "SideChannels/NRChatManager.h"

#include "NRSideChannelRoom.h"

#include "../common/NRTestLog.h"

#include "Norvik/Core/NRLogger.h"

#include <QTemporaryDir>
#include <QTest>

using Norvik::Hub::NRChatManager;
namespace Codec = Norvik::Network::NRFrameCodec;

namespace {

// Frame type stamped on every chat frame the tests send from the PC, and used to pick the chat
// frames out of everything the PC's side recorded.
constexpr quint8 kChat = 9;
// Log message counted in the shared log file. Tests compare the count before and after an action,
// not absolute counts, because every test function in the run writes to the same file.
const QString kNotRecorded = QStringLiteral("Chat message not recorded in the session history");
// Log message counted the same way, for each frame or text from the PC that the console refuses.
const QString kIgnored = QStringLiteral("Chat message from the PC ignored");

} // namespace

// A single server, started in initTestCase, serves every test function. Each relay test opens its
// own room, with its own device, session and relay pair, so their traffic does not mix.
class TestSessionChat : public QObject
{
    Q_OBJECT

    NRTestServer m_server;
    // Admin bearer token. It sets up rooms and devices, reads the history, and serves as the
    // console's REST access token.
    QString m_admin;
    // Holds the log file for the whole run, so log lines from earlier test functions are still
    // there when later ones count.
    QTemporaryDir m_dir;

    QString logPath() const { return m_dir.filePath(QStringLiteral("tessel.log")); }

    // `rest` is declared before `chat`, so `chat` is destroyed first and never outlives the REST
    // client it was attached with.
    struct Console
    {
        Norvik::Network::NRRestClient rest;
        NRChatManager chat;
    };

    // The console is built on the heap so that the addresses of `rest` and `chat` passed to attach
    // stay fixed. `sessionId` need not exist: historyRefusedIsLoggedOnly passes an unknown one to
    // make the history POST fail.
    std::unique_ptr<Console> console(NRSideChannelRoom &room, const QString &sessionId)
    {
        auto c = std::make_unique<Console>();
        c->rest.setBaseUrl(m_server.apiUrl());
        c->rest.setAccessToken(m_admin);
        c->chat.sessionKey = room.key;
        c->chat.attach(&room.technician, &room.sequence, &c->rest, sessionId);
        return c;
    }

    // A signed-in user of the administrator's tenant ("colleague") or of a new one ("stranger").
    QString userToken(const QString &who)
    {
        // The address and password are derived from `who`, so the same role always logs in with
        // the same credentials.
        const QString email = who + QStringLiteral("@chat.test");
        const QString password = QStringLiteral("pw-") + who;
        // The reply to user creation is not checked; a failure only shows up later as a login with
        // no token. Only "stranger" gets `newTenant` true, so "colleague" joins the
        // administrator's tenant.
        m_server.post(QStringLiteral("/test/users"),
                      {{QStringLiteral("email"), email}, {QStringLiteral("password"), password},
                       {QStringLiteral("newTenant"), who == QLatin1String("stranger")}},
                      NRTestServer::bearer(m_admin));
        // If the login reply has no `accessToken`, QJsonValue::toString gives an empty string, and
        // the request then carries an empty bearer.
        return m_server.post(QStringLiteral("/auth/login"), {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
            .data()
            .value(QStringLiteral("accessToken"))
            .toString();
    }

    // Reads the stored chat of a session through the test endpoint with the admin token. A reply
    // without `items` yields an empty array, which reads as "nothing stored".
    QJsonArray history(const QString &sessionId)
    {
        return m_server.get(QStringLiteral("/test/sessions/%1/chat").arg(sessionId), NRTestServer::bearer(m_admin))
            .data()
            .value(QStringLiteral("items"))
            .toArray();
    }

private Q_SLOTS:
    // The log file is set before anything else runs, so every warning from the code under test
    // lands where nrLogContexts looks.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(Norvik::Core::NRLogger::instance()->setLogFile(logPath()));
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_admin = m_server.adminToken();
        QVERIFY(!m_admin.isEmpty());
    }

    // addKeyedRows supplies the `keyed` column, so the test runs once with a session key and once
    // without.
    void sendReachesPcAndHistory_data()
    {
        NRSideChannelRoom::addKeyedRows();
    }
    // The text goes as it was typed, spaces and all: to the PC, into the
    // history and into the conversation. Own entries are never unread.
    void sendReachesPcAndHistory()
    {
        // The text has leading and trailing spaces and a non-ASCII letter. This shows that nothing
        // is trimmed and that UTF-8 survives the relay and the history.
        QFETCH(bool, keyed);
        NRSideChannelRoom room;
        QString why;
        QVERIFY2(room.open(m_server, m_admin, QStringLiteral("chat-pc"), keyed, why), qPrintable(why));
        auto c = console(room, room.session.id);
        QSignalSpy atPc(room.handler.get(), &Norvik::Agent::NRSessionHandler::chatMessageReceived);
        QSignalSpy errors(&c->chat, &NRChatManager::sendError);
        QSignalSpy received(&c->chat, &NRChatManager::messageReceived);

        const QString text = QStringLiteral("  hello \u00fc there  ");
        // `sendMessage` returns true once the frame has gone out. The PC's handler hears it
        // asynchronously, so the check below polls.
        QVERIFY(c->chat.sendMessage(text));
        QTRY_COMPARE(atPc.size(), 1);
        QCOMPARE(atPc.first().first().toString(), text);
        QCOMPARE(c->chat.chatMessages().size(), 1);
        // The console's own entry is labelled "technician" with the display name "You", and gets a
        // fresh UUID as its id.
        const NRChatManager::Message own = c->chat.chatMessages().first();
        QCOMPARE(own.sender, QStringLiteral("technician"));
        QCOMPARE(own.senderName, QStringLiteral("You"));
        QCOMPARE(own.content, text);
        QVERIFY(!QUuid(own.id).isNull());
        // `messageReceived` fires once for the own entry, but the unread count stays 0.
        QCOMPARE(c->chat.unreadCount(), 0);
        QCOMPARE(received.size(), 1);
        QCOMPARE(errors.size(), 0);

        const QList<QByteArray> frames = NRSideChannelRoom::ofType(room.atPc, kChat);
        QCOMPARE(frames.size(), 1);
        const auto frame = Codec::decodeFrame(frames.first());
        QVERIFY(frame);
        // chatJson builds the payload the PC should see. The two are compared as parsed objects,
        // so member order and spacing do not matter.
        const QByteArray json = NRSideChannelRoom::chatJson(text, QStringLiteral("technician"));
        QCOMPARE(bool(frame->flags & 0x02), keyed);
        // When keyed, bit 0x02 is set and the payload is exactly 28 bytes longer than the JSON.
        // For example, a 60-byte JSON body arrives as an 88-byte payload.
        QCOMPARE(frame->payloadLength, quint32(json.size() + (keyed ? 28 : 0)));
        QCOMPARE(QJsonDocument::fromJson(room.openConsoleFrame(frames.first())).object(),
                 QJsonDocument::fromJson(json).object());

        // The history POST is asynchronous to the send, so the test polls until the entry is
        // stored.
        QTRY_COMPARE(history(room.session.id).size(), 1);
        QCOMPARE(history(room.session.id).first().toObject().value(QStringLiteral("message")).toString(), text);

        // Only white space: refused quietly.
        QVERIFY(!c->chat.sendMessage(QStringLiteral(" \t\n ")));
        // A refused whitespace-only message emits no `sendError` and adds no entry.
        QCOMPARE(errors.size(), 0);
        QCOMPARE(c->chat.chatMessages().size(), 1);
    }

    // The history endpoint: the session's own technician records a message
    // of 1 to 10,000 characters; anything else, and anyone else, is refused
    // and nothing is stored.
    void historyEndpoint_data()
    {
        // "none" sends no Authorization header. "colleague" and "stranger" log in fresh users
        // through userToken.
        QTest::addColumn<QString>("who"); // admin, colleague, stranger, none
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // 10,000 ASCII letters is the limit and 10,001 goes over it. `wide` is 10,000 two-byte
        // characters, which is 20,000 UTF-8 bytes and still accepted, so the limit counts
        // characters, not bytes.
        const QByteArray longest = "{\"message\":\"" + QByteArray(10000, 'a') + "\"}";
        const QByteArray tooLong = "{\"message\":\"" + QByteArray(10001, 'a') + "\"}";
        const QByteArray wide = "{\"message\":\"" + QString(10000, QChar(0x00fc)).toUtf8() + "\"}";
        // Leading and trailing spaces are stored as sent. The comparison at the end of the test
        // reads the message back from the body itself.
        QTest::newRow("recorded") << "admin" << QByteArray("{\"message\":\" hi \"}") << 201;
        QTest::newRow("10,000 characters") << "admin" << longest << 201;
        QTest::newRow("10,000 two-byte characters") << "admin" << wide << 201;
        QTest::newRow("colleague, not the session's technician") << "colleague" << QByteArray("{\"message\":\"hi\"}") << 403;
        QTest::newRow("10,001 characters") << "admin" << tooLong << 400;
        QTest::newRow("missing") << "admin" << QByteArray("{}") << 400;
        QTest::newRow("empty") << "admin" << QByteArray("{\"message\":\"\"}") << 400;
        QTest::newRow("number") << "admin" << QByteArray("{\"message\":5}") << 400;
        QTest::newRow("null") << "admin" << QByteArray("{\"message\":null}") << 400;
        QTest::newRow("not an object") << "admin" << QByteArray("[\"hi\"]") << 400;
        QTest::newRow("other tenant") << "stranger" << QByteArray("{\"message\":\"hi\"}") << 404;
        QTest::newRow("no bearer") << "none" << QByteArray("{\"message\":\"hi\"}") << 401;
    }
    void historyEndpoint()
    {
        QFETCH(QString, who);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // Each row gets a new device and session, so the history starts empty and the item count
        // below depends only on this row.
        const auto device = m_server.registerDevice(m_admin, QStringLiteral("history-pc"));
        const auto session = m_server.createSession(m_admin, device.id);
        QVERIFY(!session.id.isEmpty());
        // The raw request path lets malformed bodies, such as a number, null or an array, reach
        // the server unchanged.
        NRTestServer::Headers headers{{"Content-Type", "application/json"}};
        if (who != QLatin1String("none"))
            headers += NRTestServer::bearer(who == QLatin1String("admin") ? m_admin : userToken(who));
        const auto reply = m_server.request("POST", QStringLiteral("/sessions/%1/chat").arg(session.id), body, headers);
        QCOMPARE(reply.status, status);
        const QJsonArray items = history(session.id);
        // Exactly one item is stored only when the server answered 201. Any refusal must leave the
        // history empty.
        QCOMPARE(items.size(), status == 201 ? 1 : 0);
        if (status == 201) {
            // The id in the 201 reply is the id of the stored item.
            QCOMPARE(reply.data().value(QStringLiteral("id")).toString(), items.first().toObject().value(QStringLiteral("id")).toString());
            QCOMPARE(items.first().toObject().value(QStringLiteral("message")).toString(),
                     QJsonDocument::fromJson(body).object().value(QStringLiteral("message")).toString());
        }
        // An unknown session is no session of anyone's.
        QCOMPARE(m_server.request("POST", QStringLiteral("/sessions/no-such-session/chat"), "{\"message\":\"hi\"}",
                                  NRTestServer::bearer(m_admin) + headers).status,
                 404);
    }

    // A history the server will not take is logged once; the conversation keeps the entry.
    void historyRefusedIsLoggedOnly()
    {
        // The room is unkeyed. The relay works normally and only the history POST is made to fail.
        NRSideChannelRoom room;
        QString why;
        QVERIFY2(room.open(m_server, m_admin, QStringLiteral("chat-pc-2"), false, why), qPrintable(why));
        // The console is attached with a session id the server does not know, so the history POST
        // gets a 404.
        auto c = console(room, QStringLiteral("no-such-session"));
        const qsizetype before = nrLogContexts(logPath(), kNotRecorded).size();
        QVERIFY(c->chat.sendMessage(QStringLiteral("kept")));
        // The history POST completes after sendMessage returns, so the test polls the log for the
        // one new line.
        QTRY_COMPARE(nrLogContexts(logPath(), kNotRecorded).size(), before + 1);
        const QJsonObject ctx = nrLogContexts(logPath(), kNotRecorded).last();
        // The warning's context carries the session id and HTTP status of the refused POST.
        QCOMPARE(ctx.value(QStringLiteral("sessionId")).toString(), QStringLiteral("no-such-session"));
        QCOMPARE(ctx.value(QStringLiteral("status")).toInt(), 404);
        // The refusal does not take the message back out of the conversation.
        QCOMPARE(c->chat.chatMessages().size(), 1);
        QCOMPARE(c->chat.chatMessages().first().content, QStringLiteral("kept"));
    }

    // Without a connected relay nothing is sent, recorded or listed.
    void notConnected()
    {
        // A manager that was never attached refuses the send and reports it through `sendError`.
        NRChatManager chat;
        QSignalSpy errors(&chat, &NRChatManager::sendError);
        QVERIFY(!chat.sendMessage(QStringLiteral("hello")));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(),
                 QStringLiteral("Could not send the chat message. The session is not connected."));
        QVERIFY(chat.messages().isEmpty());

        // A socket that was never connected counts as not connected, even once attached.
        Norvik::Network::NRWebSocket relay;
        std::atomic<quint32> counter{0};
        // There is no REST client and no session id, so no history is posted either.
        chat.attach(&relay, &counter, nullptr, QString());
        QVERIFY(!chat.sendMessage(QStringLiteral("hello")));
        QCOMPARE(errors.size(), 2);
        // The counter stays 0, so the refused send took no sequence number.
        QCOMPARE(counter.load(), 0u);
    }

    // What the PC says, by each road, keyed and unkeyed: keyed, only frames
    // sealed under the session key count; unkeyed, CHAT text and plain frames.
    void pcMessages_data()
    {
        // The road is how the PC sends: "text" is a relay text message, "sealed" uses the room's
        // own framing for the session, "plain" is an unsealed frame, and "foreign" is sealed under
        // a different key.
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<QString>("road");
        // A null sender makes chatJson leave out the `sender` member entirely.
        QTest::addColumn<QString>("sender"); // null: no "sender" member
        QTest::addColumn<bool>("taken");
        const QString agent = QStringLiteral("agent");
        QTest::newRow("keyed, sealed frame") << true << "sealed" << agent << true;
        QTest::newRow("keyed, sealed frame without sender") << true << "sealed" << QString() << true;
        QTest::newRow("keyed, sealed frame from 'technician'") << true << "sealed" << "technician" << false;
        QTest::newRow("keyed, CHAT text") << true << "text" << agent << false;
        QTest::newRow("keyed, plain frame") << true << "plain" << agent << false;
        QTest::newRow("keyed, sealed under another key") << true << "foreign" << agent << false;
        QTest::newRow("no key, CHAT text") << false << "text" << agent << true;
        QTest::newRow("no key, CHAT text without sender") << false << "text" << QString() << true;
        QTest::newRow("no key, CHAT text from 'technician'") << false << "text" << "technician" << false;
        QTest::newRow("no key, plain frame") << false << "plain" << agent << true;
        QTest::newRow("no key, sealed frame") << false << "foreign" << agent << false;
    }
    void pcMessages()
    {
        QFETCH(bool, keyed);
        QFETCH(QString, road);
        QFETCH(QString, sender);
        QFETCH(bool, taken);
        NRSideChannelRoom room;
        QString why;
        QVERIFY2(room.open(m_server, m_admin, QStringLiteral("chat-pc-3"), keyed, why), qPrintable(why));
        auto c = console(room, room.session.id);
        QSignalSpy unread(&c->chat, &NRChatManager::unreadCountChanged);
        const qsizetype warnsBefore = nrLogContexts(logPath(), kIgnored).size();

        // The data tag is appended so each row's text is distinct in the shared log and history.
        const QString text = QStringLiteral("from the pc ") + QString::fromLatin1(QTest::currentDataTag());
        const QByteArray json = NRSideChannelRoom::chatJson(text, sender);
        // The "plain" and "foreign" frames use their own counter, separate from the room's
        // sequence.
        std::atomic<quint32> other{7};
        if (road == QLatin1String("text"))
            QVERIFY(room.agentRelay.sendTextMessage(QString::fromUtf8(json)));
        else if (road == QLatin1String("sealed"))
            QVERIFY(room.agentRelay.sendBinaryFrameUnthrottled(room.pcFrame(kChat, json)));
        else if (road == QLatin1String("plain"))
            QVERIFY(room.agentRelay.sendBinaryFrameUnthrottled(Codec::encodeFrame(other, kChat, json)));
        else
            QVERIFY(room.agentRelay.sendBinaryFrameUnthrottled(Codec::sealFrame(other, kChat, json, QByteArray(32, 'q'))));
        // The fence comes before the checks that nothing arrived, so a frame still in flight
        // cannot make them pass early.
        QVERIFY(room.fenceAtConsole());

        if (!taken) {
            QVERIFY(c->chat.messages().isEmpty());
            QCOMPARE(unread.size(), 0);
            // Refused for the session's key (not the PC's own echo): one warning.
            const bool warned = sender != QLatin1String("technician");
            QCOMPARE(nrLogContexts(logPath(), kIgnored).size(), warnsBefore + (warned ? 1 : 0));
            return;
        }
        // Every accepted entry is labelled "agent" with an empty display name, even when the JSON
        // had no `sender` member.
        QCOMPARE(c->chat.chatMessages().size(), 1);
        const NRChatManager::Message m = c->chat.chatMessages().first();
        QCOMPARE(m.sender, QStringLiteral("agent"));
        QCOMPARE(m.senderName, QString());
        QCOMPARE(m.content, text);
        // The panel starts hidden, so the PC's message counts as unread.
        QCOMPARE(c->chat.unreadCount(), 1);
        QCOMPARE(unread.size(), 1);
        // Showing the panel marks everything read and emits `unreadCountChanged` a second time.
        c->chat.setPanelVisible(true);
        QCOMPARE(c->chat.unreadCount(), 0);
        QCOMPARE(unread.size(), 2);
    }

    // The panel switch, clearing, and the conversation's bound: the PC could
    // fill the list without end, so only the newest entries stay.
    void panelClearAndBound()
    {
        // No relay is attached here; frames are fed straight into onRelayTextReceived.
        NRChatManager chat;
        QSignalSpy panel(&chat, &NRChatManager::panelVisibilityChanged);
        QSignalSpy unread(&chat, &NRChatManager::unreadCountChanged);
        // The panel starts hidden, so hiding it again emits nothing.
        chat.setPanelVisible(false);
        QCOMPARE(panel.size(), 0);

        // This sends kMaxEntries + 5 entries numbered from 0. The oldest five are dropped, so "5"
        // is first and kMaxEntries + 4 is last.
        for (int i = 0; i < NRChatManager::kMaxEntries + 5; ++i)
            chat.onRelayTextReceived(QString::fromUtf8(NRSideChannelRoom::chatJson(QString::number(i))));
        QCOMPARE(chat.chatMessages().size(), NRChatManager::kMaxEntries);
        QCOMPARE(chat.chatMessages().first().content, QStringLiteral("5"));
        QCOMPARE(chat.messages().last().toMap().value(QStringLiteral("content")).toString(),
                 QString::number(NRChatManager::kMaxEntries + 4));
        // The unread count equals kMaxEntries, so dropped entries are no longer counted as unread.
        QCOMPARE(chat.unreadCount(), NRChatManager::kMaxEntries);

        chat.setPanelVisible(true);
        QCOMPARE(panel.size(), 1);
        QCOMPARE(chat.unreadCount(), 0);
        // Shown: what arrives is read at once.
        unread.clear();
        chat.onRelayTextReceived(QString::fromUtf8(NRSideChannelRoom::chatJson(QStringLiteral("seen"))));
        QCOMPARE(unread.size(), 0);

        QSignalSpy changed(&chat, &NRChatManager::messagesChanged);
        // Each clear emits `messagesChanged` and `unreadCountChanged`, even when the list and
        // count are already empty.
        chat.clearMessages();
        chat.clearMessages();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(unread.size(), 2);
        QVERIFY(chat.messages().isEmpty());

        // Not chat at all: nothing.
        for (const char *junk : {"not json", "[1,2]", "{\"type\":\"chat\",\"text\":\"x\"}", "{\"type\":\"CHAT\",\"text\":\"\"}",
                                 "{\"type\":\"CHAT\",\"text\":5}"})
            chat.onRelayTextReceived(QString::fromUtf8(junk));
        // A lowercase type, empty or non-string text, an array and non-JSON are all dropped
        // without an entry.
        QVERIFY(chat.messages().isEmpty());
    }
};

// Runs with a QCoreApplication, since chat needs no clipboard or window.
QTEST_GUILESS_MAIN(TestSessionChat)
#include "tst_session_chat.moc"
