#pragma once

#include "NRE2ePc.h"
#include "NRTestServer.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>

// A receiving PC ready for a technician: a device registered by the
// administrator with a Connection ID of the test's choosing and automatic
// approval (or the approval mode given), the real program on that PC holding the device's id, secret and
// Connection ID in its machine store, online on the management channel, and
// the pattern window in front.
struct NRE2eReceiver
{
    NRTestServer::Device device;
    QString connectionId;
    std::unique_ptr<NRE2ePc> pc;

    // Empty on success, else what went wrong. `beforeProgram` runs once the
    // PC's display is up and before the program starts there (services the
    // program should find running); it answers like start().
    QString start(const NRTestServer &server, const QString &adminToken, const QString &hostname,
                  const QString &chosenConnectionId, const QString &approvalMode = QStringLiteral("auto"),
                  const QProcessEnvironment &extraEnv = {}, const QString &prelude = {},
                  const std::function<QString(NRE2ePc &)> &beforeProgram = {})
    {
        const auto r = server.post(QStringLiteral("/devices"),
                                   {{QStringLiteral("hostname"), hostname}, {QStringLiteral("connectionId"), chosenConnectionId}},
                                   NRTestServer::bearer(adminToken));
        if (r.status != 201)
            return QStringLiteral("registration answered %1").arg(r.status);
        device = {r.data().value(QStringLiteral("deviceId")).toString(), r.data().value(QStringLiteral("deviceSecret")).toString()};
        connectionId = r.data().value(QStringLiteral("connectionId")).toString();
        const auto mode = server.post(QStringLiteral("/devices/%1/approval-config").arg(device.id),
                                      {{QStringLiteral("approvalMode"), approvalMode}},
                                      {{"x-device-secret", device.secret.toUtf8()}});
        if (mode.status != 200)
            return QStringLiteral("approval mode answered %1").arg(mode.status);

        pc = std::make_unique<NRE2ePc>(hostname);
        if (!pc->start())
            return QStringLiteral("the PC's X server did not start");
        if (beforeProgram) {
            const QString failure = beforeProgram(*pc);
            if (!failure.isEmpty())
                return failure;
        }
        if (!pc->seedMachine({{QStringLiteral("device/id"), device.id},
                              {QStringLiteral("device/secret"), device.secret},
                              {QStringLiteral("device/connectionId"), connectionId}}))
            return QStringLiteral("the machine store could not be written");
        QProcessEnvironment env = extraEnv;
        env.insert(QStringLiteral("NORVIK_SERVER_URL"), server.baseUrl());
        if (!pc->startProgram({}, prelude, env))
            return QStringLiteral("the program did not start: ") + QString::fromLocal8Bit(pc->output());
        if (!pc->waitFor(QStringLiteral("Management channel connected"))
            || !pc->waitFor(QStringLiteral("Approval mode synced from API")))
            return QStringLiteral("the receiver did not come online: ") + QString::fromLocal8Bit(pc->output().right(6000));
        if (!pc->startPattern())
            return QStringLiteral("the pattern window did not show");
        return {};
    }

    // Reports `services` (such as {"vnc": 5900, "ssh": false}) as found on the
    // PC now, in a heartbeat of its own that repeats what its first one sent:
    // the next would come half a minute later. Empty on success.
    QString reportServices(const NRTestServer &server, const QString &adminToken, const QJsonObject &services,
                           int timeoutMs) const
    {
        QJsonObject beat;
        const bool reported = QTest::qWaitFor(
            [&] {
                beat = server.get(QStringLiteral("/test/devices/%1/reported").arg(device.id), NRTestServer::bearer(adminToken))
                           .data()
                           .value(QStringLiteral("heartbeat"))
                           .toObject();
                return !beat.isEmpty();
            },
            timeoutMs);
        if (!reported)
            return QStringLiteral("the PC sent no heartbeat");
        QJsonObject sent;
        for (const char *key : {"ipAddress", "macAddress", "agentVersion", "connectionId"}) {
            if (beat.contains(QLatin1String(key)))
                sent.insert(QLatin1String(key), beat.value(QLatin1String(key)));
        }
        sent.insert(QStringLiteral("detectedServices"), services);
        const auto reply = server.post(QStringLiteral("/devices/%1/heartbeat").arg(device.id), sent,
                                       {{"x-device-secret", device.secret.toUtf8()}});
        return reply.status == 200 ? QString() : QStringLiteral("the heartbeat answered %1").arg(reply.status);
    }
};
