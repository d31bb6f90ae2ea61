#pragma once

// The reference gateway as a test peer: a server, one registered device and
// the gateway's test hooks (device settings and scripts, the person's answer,
// held prepare replies, what the gateway received).

#include "NRTestServer.h"

#include "Norvik/Network/NRGuacInstruction.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class NRGuacPeer
{
public:
    bool start(const NRTestServer::Options &options = {})
    {
        if (!server.start(options))
            return false;
        token = server.adminToken();
        deviceId = server.registerDevice(token, QStringLiteral("guac-pc")).id;
        return !token.isEmpty() && !deviceId.isEmpty();
    }

    // Replaces the device's gateway settings ("script", "asksPerson", ...).
    void configure(const QJsonObject &settings) const
    {
        const auto r = server.post(QStringLiteral("/test/guac/devices/") + deviceId, settings, NRTestServer::bearer(token));
        QVERIFY2(r.status == 200, qPrintable(QString::number(r.status)));
    }
    void answerPerson(bool approve) const
    {
        server.post(QStringLiteral("/test/guac/devices/%1/person").arg(deviceId),
                    {{QStringLiteral("answer"), approve ? QStringLiteral("approve") : QStringLiteral("decline")}},
                    NRTestServer::bearer(token));
    }
    void releasePrepare() const
    {
        server.post(QStringLiteral("/test/guac/devices/%1/release").arg(deviceId), {}, NRTestServer::bearer(token));
    }
    QJsonObject received() const
    {
        return server.get(QStringLiteral("/test/guac/received"), NRTestServer::bearer(token)).data();
    }
    // The texts the client sent on its tunnels, in order.
    QStringList messages() const
    {
        QStringList out;
        for (const QJsonValue &v : received().value(QStringLiteral("messages")).toArray())
            out.append(v.toObject().value(QStringLiteral("data")).toString());
        return out;
    }

    static QJsonObject send(const QByteArray &bytes, bool binary = false, const QList<int> &splits = {})
    {
        QJsonArray cuts;
        for (int s : splits)
            cuts.append(s);
        return {{QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())},
                {QStringLiteral("binary"), binary},
                {QStringLiteral("splits"), cuts}};
    }
    static QJsonObject waitFor(const QString &opcode) { return {{QStringLiteral("waitFor"), opcode}}; }
    static QJsonObject pause(int ms) { return {{QStringLiteral("pause"), ms}}; }

    NRTestServer server;
    QString token;
    QString deviceId;
};
