// Tables of the pure parts: the bulk-registration body and reply, the skip
// messages, the ticket outcomes, the failure texts with their translation
// contexts, and the invite link.

#include "App/NRTesselApp.h"
#include "DirectConnect/NRDirectConnect.h"
#include "NRContextCatalogue.h"
#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRRestResponse.h"
#include "Shared/NRBulkRegister.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using Norvik::Core::NRConfig;
using Norvik::Hub::NRDirectConnect;
using Norvik::Network::NRRestResponse;
using namespace Norvik::Tessel;

// These declarations let the data columns hold these two types.
Q_DECLARE_METATYPE(NRDirectConnect::TicketOutcome)
Q_DECLARE_METATYPE(Norvik::Tessel::BulkRegisterEntry)

namespace {

// Invalid JSON gives a null document, and its object() is empty.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A zero status with no body stands for a transport failure. With a code, the body takes the error
// shape the failure texts read, and its message is "server text".
NRRestResponse reply(int status, const QString &code)
{
    NRRestResponse r;
    r.status = status;
    if (!code.isEmpty())
        r.data = QJsonObject{{"error", QJsonObject{{"code", code}, {"message", "server text"}}}};
    return r;
}

} // namespace

class TestHubTables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void body_data()
    {
        QTest::addColumn<BulkRegisterEntry>("entry");
        QTest::addColumn<QJsonObject>("expected");
        // Only the host is set. The expected JSON shows every flag defaulting to false.
        BulkRegisterEntry none;
        none.host = QStringLiteral("  h.example ");
        QTest::newRow("flags always, no ports") << none
            << parse(R"({"devices":[{"host":"h.example","rdpEnabled":false,"vncEnabled":false,"sshEnabled":false,"telnetEnabled":false}]})");
        BulkRegisterEntry mixed = none;
        mixed.displayName = QStringLiteral("  Box 1 ");
        mixed.rdpEnabled = true;
        mixed.rdpPort = 3390;
        mixed.vncEnabled = false;
        mixed.vncPort = 5900; // disabled: no port
        mixed.sshEnabled = true;
        mixed.sshPort = 0; // not above 0: no port
        mixed.telnetEnabled = true;
        // A negative port is left out, as zero is.
        mixed.telnetPort = -1;
        QTest::newRow("ports only for enabled protocols above 0") << mixed
            << parse(R"({"devices":[{"host":"h.example","displayName":"Box 1","rdpEnabled":true,"rdpPort":3390,)"
                     R"("vncEnabled":false,"sshEnabled":true,"telnetEnabled":true}]})");
        BulkRegisterEntry blankName = none;
        blankName.displayName = QStringLiteral("   ");
        QTest::newRow("blank name left out") << blankName
            << parse(R"({"devices":[{"host":"h.example","rdpEnabled":false,"vncEnabled":false,"sshEnabled":false,"telnetEnabled":false}]})");
    }

    void body()
    {
        QFETCH(BulkRegisterEntry, entry);
        QFETCH(QJsonObject, expected);
        QCOMPARE(bulkRegisterBody(entry), expected);
    }

    void result_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QStringList>("protocols");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QVariantList>("shared");
        // A body with no "data" gives zero counts and empty fields.
        QTest::newRow("empty") << QJsonObject() << QList<int>{0, 0, 0} << QStringList() << QString() << QVariantList();
        QTest::newRow("no devices") << parse(R"({"data":{"created":1,"updated":2,"skipped":3}})") << QList<int>{1, 2, 3}
                                    << QStringList() << QString() << QVariantList();
        // Only the first device is read. The number 7 becomes an empty string, so the protocols
        // keep their positions: rdp, empty, ssh.
        QTest::newRow("first device only")
            << parse(R"({"data":{"created":1,"devices":[{"protocols":["rdp",7,"ssh"],"reason":"r1"},{"protocols":["vnc"],"reason":"r2"}]}})")
            << QList<int>{1, 0, 0} << QStringList{"rdp", "", "ssh"} << "r1" << QVariantList();
        // Each sharedWith entry becomes a map with id and name. A numeric id or an entry that is
        // not an object gives empty strings instead of being dropped.
        QTest::newRow("shared with")
            << parse(R"({"data":{"skipped":1,"devices":[{"reason":"address-shared","sharedWith":[{"id":"a","name":"A"},{"id":5},"x"]}]}})")
            << QList<int>{0, 0, 1} << QStringList() << "address-shared"
            << QVariantList{QVariantMap{{"id", "a"}, {"name", "A"}}, QVariantMap{{"id", ""}, {"name", ""}},
                            QVariantMap{{"id", ""}, {"name", ""}}};
    }

    void result()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QList<int>, counts);
        QFETCH(QStringList, protocols);
        QFETCH(QString, reason);
        QFETCH(QVariantList, shared);
        const BulkRegisterResult r = parseBulkRegisterResult(body);
        QCOMPARE((QList<int>{r.created, r.updated, r.skipped}), counts);
        QCOMPARE(r.protocols, protocols);
        QCOMPARE(r.reason, reason);
        QCOMPARE(r.sharedWith, shared);
    }

    void skipMessages()
    {
        // The expected texts start with their context in brackets, so each comparison also checks
        // which translation context the string comes from.
        NRContextCatalogue catalogue;
        QCoreApplication::installTranslator(&catalogue);
        QCOMPARE(bulkRegisterSkipMessage(QStringLiteral("not-allowed"), QStringLiteral("h")),
                 QStringLiteral("[NRBulkRegister]h: 이 서버는 이 주소에 접속하지 않습니다. 주소를 확인하세요."));
        // A reason in different letter case gets the no-protocol text. Reasons are therefore
        // matched by exact case.
        QCOMPARE(bulkRegisterSkipMessage(QStringLiteral("Address-Shared"), QStringLiteral("h")),
                 QStringLiteral("[NRBulkRegister]h: 응답하는 프로토콜이 없어 등록하지 않았습니다."));
        QCoreApplication::removeTranslator(&catalogue);
    }

    void ticketOutcomes_data()
    {
        using O = NRDirectConnect::TicketOutcome;
        QTest::addColumn<int>("http");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("token");
        QTest::addColumn<O>("outcome");
        // 410 and 404 decide the outcome before the status text and the token are looked at.
        QTest::newRow("410 first") << 410 << "ACTIVE" << "t" << O::Expired;
        QTest::newRow("404") << 404 << "ACTIVE" << "t" << O::Gone;
        // Any other failure, including a transport failure with status 0, means keep waiting.
        // REJECTED is ignored in that case.
        QTest::newRow("500 waits") << 500 << "REJECTED" << "" << O::Waiting;
        QTest::newRow("transport failure waits") << 0 << "" << "" << O::Waiting;
        // Ready needs a success status, ACTIVE or CONNECTING, and a non-empty token. Missing any
        // of these means waiting.
        QTest::newRow("active with token") << 200 << "ACTIVE" << "t" << O::Ready;
        QTest::newRow("connecting with token") << 200 << "CONNECTING" << "t" << O::Ready;
        QTest::newRow("active without token waits") << 200 << "ACTIVE" << "" << O::Waiting;
        // Status texts are compared by exact case. Lower-case forms fall through to Waiting.
        QTest::newRow("lower-case active waits") << 200 << "active" << "t" << O::Waiting;
        QTest::newRow("rejected") << 200 << "REJECTED" << "" << O::Declined;
        QTest::newRow("denied") << 201 << "DENIED" << "" << O::Declined;
        // ENDED declines even when a token is present.
        QTest::newRow("ended") << 200 << "ENDED" << "t" << O::Declined;
        QTest::newRow("terminated") << 200 << "TERMINATED" << "" << O::Declined;
        QTest::newRow("lower-case rejected waits") << 200 << "rejected" << "" << O::Waiting;
        QTest::newRow("pending") << 200 << "PENDING" << "" << O::Waiting;
    }

    void ticketOutcomes()
    {
        QFETCH(int, http);
        QFETCH(QString, status);
        QFETCH(QString, token);
        QFETCH(NRDirectConnect::TicketOutcome, outcome);
        QCOMPARE(NRDirectConnect::classifyTicketStatus(http, status, token), outcome);
    }

    void failureTexts_data()
    {
        // which selects the text builder: 0 for direct connect, 1 for claim, 2 for probe and 3 for
        // bulk register.
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        // Each expected text is a lead from NRDirectConnectFailure plus a reason. General reasons,
        // such as offline or network, come from NRActionFailure.
        const QString lead = QStringLiteral("[NRDirectConnectFailure]Could not connect. ");
        QTest::newRow("rejected") << 0 << 403 << "DIRECT_CONNECT_REJECTED"
                                  << lead + "[NRDirectConnectFailure]The Connection ID or password is incorrect.";
        QTest::newRow("locked") << 0 << 429 << "DIRECT_CONNECT_LOCKED"
                                << lead + "[NRDirectConnectFailure]Too many failed attempts. Try again in a few minutes.";
        QTest::newRow("offline") << 0 << 409 << "SESSION_DEVICE_OFFLINE" << lead + "[NRActionFailure]The device is offline.";
        // Same 403 as the rejected row, but the code picks a different reason. The code, not the
        // status, chooses the text.
        QTest::newRow("forbidden") << 0 << 403 << "AUTH_FORBIDDEN"
                                   << lead + "[NRDirectConnectFailure]The device's access policy does not allow this connection.";
        QTest::newRow("validation") << 0 << 400 << "VALIDATION_ERROR" << lead + "[NRDirectConnectFailure]Check the Connection ID.";
        QTest::newRow("network") << 0 << 0 << ""
                                 << lead + "[NRActionFailure]Cannot reach the server. Check your network connection.";
        const QString add = QStringLiteral("[NRDirectConnectFailure]Could not add the device. ");
        QTest::newRow("claim rejected") << 1 << 403 << "DIRECT_CONNECT_REJECTED"
                                        << add + "[NRDirectConnectFailure]The Connection ID or password is incorrect.";
        QTest::newRow("claim unknown") << 1 << 404 << "DEVICE_NOT_FOUND"
                                       << add + "[NRDirectConnectFailure]No device with this Connection ID has announced "
                                                "itself. Check the ID on that PC's home screen.";
        // An unknown claim code falls back to the server's own message, which comes from reply().
        QTest::newRow("claim other") << 1 << 409 << "CLAIM_PENDING" << add + "server text";
        const QString check = QStringLiteral("[NRDirectConnectFailure]Could not check the host. ");
        const QString far = QStringLiteral("[NRDirectConnectFailure]This server does not connect to that address. A hosted "
                                           "server reaches only public addresses.");
        QTest::newRow("probe refused") << 2 << 403 << "DIAL_TARGET_NOT_ALLOWED" << check + far;
        QTest::newRow("probe validation") << 2 << 400 << "VALIDATION_ERROR" << check + "[NRDirectConnectFailure]Check the host.";
        // An unknown probe code gets a general text instead of the server's message.
        QTest::newRow("probe other") << 2 << 500 << "X"
                                     << check + "[NRActionFailure]The server could not answer. Please try again in a moment.";
        QTest::newRow("register refused") << 3 << 403 << "DIAL_TARGET_NOT_ALLOWED" << add + far;
        QTest::newRow("register validation") << 3 << 400 << "VALIDATION_ERROR"
                                             << add + "[NRDirectConnectFailure]Check the host and the protocols.";
        // A 403 without DIAL_TARGET_NOT_ALLOWED gets the general permission text.
        QTest::newRow("register forbidden") << 3 << 403 << "FORBIDDEN"
                                            << add + "[NRActionFailure]You do not have permission to do this.";
    }

    void failureTexts()
    {
        QFETCH(int, which);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, text);
        // The catalogue is installed only around the call and removed before the comparison. A
        // failing QCOMPARE returns early, so removing it first keeps it from staying installed.
        NRContextCatalogue catalogue;
        QCoreApplication::installTranslator(&catalogue);
        const NRRestResponse r = reply(status, code);
        const QString got = which == 0 ? NRDirectConnect::directConnectFailureText(r)
            : which == 1               ? NRDirectConnect::claimFailureText(r)
            : which == 2               ? NRDirectConnect::probeFailureText(r)
                                       : NRDirectConnect::bulkRegisterFailureText(r);
        QCoreApplication::removeTranslator(&catalogue);
        QCOMPARE(got, text);
    }

    void inviteLink_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("link");
        // The API port 7701 becomes 7700 and the path is replaced by /invite. The token is trimmed
        // and placed after "#".
        QTest::newRow("api port to web port") << "https://h.example:7701/api/v1/" << " abc " << "https://h.example:7700/invite#abc";
        QTest::newRow("no port") << "https://h.example" << "abc" << "https://h.example/invite#abc";
        // Reserved characters and the space are percent-encoded. The unreserved ~ - . _ stay as
        // they are.
        QTest::newRow("reserved bytes encoded") << "https://h.example" << "a+b/c=d?e#f g~h-i.j_k"
                                                << "https://h.example/invite#a%2Bb%2Fc%3Dd%3Fe%23f%20g~h-i.j_k";
        // A non-ASCII token is encoded as its UTF-8 bytes.
        QTest::newRow("UTF-8") << "https://h.example" << "토큰" << "https://h.example/invite#%ED%86%A0%ED%81%B0";
        // A blank token or a server string that is not a URL gives an empty link.
        QTest::newRow("blank token") << "https://h.example" << "   " << "";
        QTest::newRow("unusable server") << "not a url" << "abc" << "";
    }

    void inviteLink()
    {
        QFETCH(QString, server);
        QFETCH(QString, token);
        QFETCH(QString, link);
        // The server address is set in the shared configuration before the app is built and
        // initialized. Each row overwrites the value left by the row before.
        NRConfig::instance()->setValue(QStringLiteral("server.url"), server);
        NRTesselApp app;
        app.initialize();
        QCOMPARE(app.inviteLinkFor(token), link);
    }
};

QTEST_MAIN(TestHubTables)
#include "tst_hub_tables.moc"
