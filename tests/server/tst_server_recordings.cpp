// Sessions and recordings of an organisation on the reference server: the
// mark of a session another organisation ran, and the recording download
// (who may fetch it, what arrives, and a transfer that breaks off).

#include "NRTestServer.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

// All slots share the one server started in initTestCase and the two organisations signed in
// there. Each slot still seeds its own sessions instead of reading another slot's data.
class TestServerRecordings : public QObject
{
    Q_OBJECT

    struct Fetched
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        QByteArray contentType;
        QByteArray disposition;
    };

    NRTestServer m_server;
    QString m_token;      // an OrgAdmin of the first organisation
    QString m_otherToken; // an OrgAdmin of another organisation
    QString m_deviceId;
    QString m_deviceSecret;

    // Derives the password from the email, so the create and login calls agree. Returns an empty
    // string if creation is not answered 201 or login yields no accessToken; initTestCase checks
    // for that.
    QString signInNewOrg(const QString &email)
    {
        const auto created = m_server.post(QStringLiteral("/test/users"),
                                           {{QStringLiteral("email"), email},
                                            {QStringLiteral("password"), QStringLiteral("pw-Secret1-") + email},
                                            {QStringLiteral("role"), QStringLiteral("OrgAdmin")},
                                            {QStringLiteral("newTenant"), true}},
                                           NRTestServer::bearer(m_server.adminToken()));
        if (created.status != 201)
            return {};
        return m_server
            .post(QStringLiteral("/auth/login"),
                  {{QStringLiteral("email"), email}, {QStringLiteral("password"), QStringLiteral("pw-Secret1-") + email}})
            .data()
            .value(QStringLiteral("accessToken"))
            .toString();
    }

    // deviceId is always overwritten with the first organisation's device, so callers pass only
    // the session's own fields. The hook takes an array of one item, so the id is the first of the
    // returned ids; the result is empty when the hook does not answer 201.
    QString seedSession(const QJsonObject &fields)
    {
        QJsonObject item = fields;
        item.insert(QStringLiteral("deviceId"), m_deviceId);
        const auto r = m_server.post(QStringLiteral("/test/console/sessions"),
                                     {{QStringLiteral("sessions"), QJsonArray{item}}}, NRTestServer::bearer(m_token));
        if (r.status != 201)
            return {};
        return r.data().value(QStringLiteral("ids")).toArray().first().toString();
    }

    // Goes through Qt's own network stack rather than the server helper, so the raw body bytes,
    // the transport error and the response headers can all be read. An empty header list sends no
    // credentials.
    Fetched download(const QString &sessionId, const QList<QPair<QByteArray, QByteArray>> &headers)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(m_server.apiUrl() + QStringLiteral("/sessions/") + sessionId
                                     + QStringLiteral("/recording/download")));
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        QNetworkReply *reply = manager.get(request);
        QEventLoop loop;
        // Connected before exec so the finished signal cannot fire unseen; the local loop blocks
        // this call until the reply ends.
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Fetched f;
        f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        f.error = reply->error();
        // A finished reply still holds whatever body arrived, even when it ended in error.
        // cutTransferEndsEarly reads that partial body from here.
        f.body = reply->readAll();
        f.contentType = reply->rawHeader("Content-Type");
        f.disposition = reply->rawHeader("Content-Disposition");
        reply->deleteLater();
        return f;
    }

private Q_SLOTS:
    // The device is registered with the first organisation's token, so every seeded session
    // belongs to it; the second organisation only ever appears as a caller.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        m_token = signInNewOrg(QStringLiteral("rec-owner@a.test"));
        m_otherToken = signInNewOrg(QStringLiteral("rec-other@b.test"));
        QVERIFY(!m_token.isEmpty() && !m_otherToken.isEmpty());
        const NRTestServer::Device device = m_server.registerDevice(m_token, QStringLiteral("rec-host"));
        m_deviceId = device.id;
        m_deviceSecret = device.secret;
        QVERIFY(!m_deviceId.isEmpty());
    }

    void listMarksSessionsOfAnotherOrganisation()
    {
        // sharedBy is seeded only on the first session. The list must echo it for that one and
        // leave the key out entirely for the own session.
        const QString shared = seedSession({{QStringLiteral("status"), QStringLiteral("ACTIVE")},
                                            {QStringLiteral("sharedBy"), QJsonObject{{QStringLiteral("tenantName"), QStringLiteral("Partner Co")}}}});
        const QString own = seedSession({{QStringLiteral("status"), QStringLiteral("ACTIVE")}});
        QVERIFY(!shared.isEmpty() && !own.isEmpty());
        const auto reply = m_server.get(QStringLiteral("/sessions?page=1&limit=50"), NRTestServer::bearer(m_token));
        QCOMPARE(reply.status, 200);
        // Counts only the two seeded ids among the first 50 items, so a session missing from the
        // page fails the final compare even when no field is wrong.
        int seen = 0;
        for (const auto &v : reply.data().value(QStringLiteral("items")).toArray()) {
            const QJsonObject item = v.toObject();
            if (item.value(QStringLiteral("id")).toString() == shared) {
                QCOMPARE(item.value(QStringLiteral("sharedBy")).toObject().value(QStringLiteral("tenantName")).toString(),
                         QStringLiteral("Partner Co"));
                ++seen;
            } else if (item.value(QStringLiteral("id")).toString() == own) {
                QVERIFY(!item.contains(QStringLiteral("sharedBy")));
                ++seen;
            }
        }
        QCOMPARE(seen, 2);
    }

    void downloadGivesTheFileToItsOrganisation()
    {
        QByteArray bytes;
        // i*7 truncated to a char: since 7 and 256 share no factor, every byte value from 0 to 255
        // appears. The byte-for-byte compare below therefore catches any text conversion of high
        // bytes.
        for (int i = 0; i < 300000; ++i)
            bytes.append(char(i * 7));
        // The last path segment, "x" r;1.nrrec with its quotes, space and semicolon, must reach
        // the header as xr1.nrrec.
        const QString id = seedSession({{QStringLiteral("recordingPath"), QStringLiteral("/var/rec/2024/\"x\" r;1.nrrec")},
                                        {QStringLiteral("endedAt"), 1700000000000.0},
                                        {QStringLiteral("recordingBase64"), QString::fromLatin1(bytes.toBase64())}});
        QVERIFY(!id.isEmpty());
        const Fetched f = download(id, NRTestServer::bearer(m_token));
        QCOMPARE(f.status, 200);
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.contentType, QByteArrayLiteral("application/octet-stream"));
        // The stored path gives only a plain name to the header.
        QCOMPARE(f.disposition, QByteArrayLiteral("attachment; filename=xr1.nrrec"));
        QVERIFY(f.body == bytes);
    }

    // who picks the credentials and which picks the kind of session. Another organisation gets
    // 404, the same answer as an unknown session, not 403.
    void downloadRefusals_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("status");
        QTest::newRow("no credentials") << "none" << "recorded" << 401;
        QTest::newRow("device secret only") << "device" << "recorded" << 401;
        QTest::newRow("another organisation") << "other" << "recorded" << 404;
        QTest::newRow("session without recording") << "owner" << "plain" << 404;
        // A recordingPath with no recordingBase64 has no stored bytes behind it, and must answer
        // 404 like a session with no recording.
        QTest::newRow("path without stored file") << "owner" << "pathOnly" << 404;
        QTest::newRow("unknown session") << "owner" << "unknown" << 404;
    }

    // Each row seeds its own session. For who == "none" no branch matches, so headers stays empty
    // and the request carries no credentials.
    void downloadRefusals()
    {
        QFETCH(QString, who);
        QFETCH(QString, which);
        QFETCH(int, status);
        QString id;
        if (which == QLatin1String("recorded"))
            id = seedSession({{QStringLiteral("recordingPath"), QStringLiteral("r.nrrec")},
                              {QStringLiteral("recordingBase64"), QStringLiteral("AAEC")}});
        else if (which == QLatin1String("plain"))
            id = seedSession({{QStringLiteral("status"), QStringLiteral("TERMINATED")}});
        else if (which == QLatin1String("pathOnly"))
            id = seedSession({{QStringLiteral("recordingPath"), QStringLiteral("r.nrrec")}});
        else
            id = QStringLiteral("00000000-0000-0000-0000-000000000000");
        QVERIFY(!id.isEmpty());
        QList<QPair<QByteArray, QByteArray>> headers;
        if (who == QLatin1String("owner"))
            headers = NRTestServer::bearer(m_token);
        else if (who == QLatin1String("other"))
            headers = NRTestServer::bearer(m_otherToken);
        else if (who == QLatin1String("device"))
            headers = {{QByteArrayLiteral("x-device-secret"), m_deviceSecret.toUtf8()}};
        const Fetched f = download(id, headers);
        QCOMPARE(f.status, status);
        // Every refusal, whether 401 or 404, must come back as a JSON error and never as file
        // bytes.
        QVERIFY(f.contentType.startsWith("application/json"));
    }

    // With recordingCutAfter set to 4096 on a 100000-byte recording, the download must end in a
    // network error and deliver at most 4096 bytes. A cut transfer must therefore never look like
    // a complete, shorter file.
    void cutTransferEndsEarly()
    {
        const QByteArray bytes(100000, 'r');
        const QString id = seedSession({{QStringLiteral("recordingPath"), QStringLiteral("cut.nrrec")},
                                        {QStringLiteral("recordingBase64"), QString::fromLatin1(bytes.toBase64())},
                                        {QStringLiteral("recordingCutAfter"), 4096}});
        QVERIFY(!id.isEmpty());
        const Fetched f = download(id, NRTestServer::bearer(m_token));
        QVERIFY(f.error != QNetworkReply::NoError);
        QVERIFY(f.body.size() <= 4096);
    }

    // A recordingBase64 that does not decode must be refused by the seeding hook itself with any
    // status of 400 or above, so no session is stored with such bytes.
    void seedRefusesBadBytes()
    {
        const auto r = m_server.post(QStringLiteral("/test/console/sessions"),
                                     {{QStringLiteral("sessions"),
                                       QJsonArray{QJsonObject{{QStringLiteral("deviceId"), m_deviceId},
                                                              {QStringLiteral("recordingPath"), QStringLiteral("x")},
                                                              {QStringLiteral("recordingBase64"), QStringLiteral("*not base64*")}}}}},
                                     NRTestServer::bearer(m_token));
        QVERIFY(r.status >= 400);
    }
};

QTEST_GUILESS_MAIN(TestServerRecordings)
#include "tst_server_recordings.moc"
