#pragma once

#include "NRApiReply.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

class QWebSocket;

namespace Norvik::Server {

class NRHttpRequest;
class NRAccountStore;
class NRDeviceStore;
struct NRUser;

// The server's gateway to managed devices, as this reference server plays it:
// prepare tokens (single use, short-lived, bound to user, device and
// protocol), the tunnel WebSocket's admission (refusals are HTTP statuses on
// the opening request) and, once open, a scripted remote side that plays a
// device's instruction stream and records what the client sends.
class NRGuacGateway : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kTunnelPath = "/api/v1/guac-tunnel";
    static constexpr int kPrepareTokenTtlMs = 60000;
    static constexpr int kPersonWaitMs = 60000;
    static constexpr int kHoldLimitMs = 30000;
    static constexpr int kMaxRecorded = 5000;

    // What tests set per device: a refusal code for prepare, whether the person
    // is asked, the route answered, a held prepare reply, the script played on
    // an open tunnel, and another identifier that names the same device.
    struct DeviceSettings
    {
        QString refuseCode;
        bool asksPerson = false;
        QString route;
        bool holdPrepare = false;
        QJsonArray script;
        QString alias;
    };

    // `recording` keeps what clients sent for the test hooks; off in normal runs.
    NRGuacGateway(NRAccountStore &accounts, NRDeviceStore &devices, bool recording, QObject *parent = nullptr);

    // POST /devices/{id}/gateway-tunnel/prepare.
    NRApiReply prepare(const QString &sentId, const NRUser &user, const QJsonObject &body);
    // The opening request of the tunnel: nothing when admitted, else the refusal.
    std::optional<NRApiReply> admit(const NRHttpRequest &request);
    // An admitted tunnel's socket; the gateway takes ownership.
    void adopt(QWebSocket *socket);

    // Test hooks.
    void setDeviceSettings(const QString &deviceId, const DeviceSettings &settings);
    void answerPerson(const QString &deviceId, bool approve);
    void releasePrepare(const QString &deviceId);
    QJsonObject received() const;
    // The recorded request path, exactly as it arrived (percent-encoding kept).
    void recordPrepare(const NRHttpRequest &request);

    // The device an identifier names (its id or its alias), in the user's tenant.
    QString resolveDevice(const QString &idOrAlias, const QString &tenantId);

Q_SIGNALS:
    void personAnswered(const QString &deviceId);
    void prepareReleased(const QString &deviceId);

private:
    struct Ticket
    {
        QString userId;
        QString deviceId;
        QString protocol;
        qint64 expiresAtMs = 0;
        bool asksPerson = false;
    };

    bool waitForPerson(const QString &deviceId);
    void record(QJsonArray &list, const QJsonObject &entry) const;

    NRAccountStore &m_accounts;
    NRDeviceStore &m_devices;
    bool m_recording = false;
    QHash<QString, DeviceSettings> m_settings;
    QHash<QString, QString> m_personAnswers;    // device id -> "approve" / "decline"
    QHash<QString, bool> m_released;            // device id -> release given for a held prepare
    QHash<QString, Ticket> m_tickets;           // prepare token -> ticket
    QHash<QString, QString> m_admitted;         // prepare token -> device id, until adopted
    QJsonArray m_prepares;
    QJsonArray m_openings;
    QJsonArray m_messages;
    QJsonArray m_closes; // how each adopted tunnel ended: the close code it got
    int m_heldPrepares = 0;
    int m_waitingOpenings = 0;
};

} // namespace Norvik::Server
