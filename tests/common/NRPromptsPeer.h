#pragma once

#include "NRTestServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>

namespace Norvik::Network {
class NRWebSocket;
}
namespace Norvik::Tessel {
class NRTesselApp;
}

// The far side of the receiver prompts, published to the QML tests as
// "peer": it makes the program a PC on the reference server and plays the
// technician on the relay with the session's key (chat, strokes, recording)
// and the organisation that claims the PC. Its calls wait for the server;
// they suit test code only.
class NRPromptsPeer : public QObject
{
    Q_OBJECT

public:
    NRPromptsPeer(NRTestServer &server, Norvik::Tessel::NRTesselApp &app, QObject *parent);
    ~NRPromptsPeer() override;

    // A PC the administrator registered, with the server's approval mode;
    // true once its receiver is online.
    Q_INVOKABLE bool startRegisteredPc(const QString &approvalMode);
    // A PC that announced itself and waits to be claimed; true once it holds
    // its agent secret.
    Q_INVOKABLE bool startAnnouncedPc();

    // A new session to the PC: the technician joins its relay, the invite
    // reports `fields` in place of its own (e.g. "technicianName") and the PC
    // is told of it. Gives the session id.
    Q_INVOKABLE QString invite(const QVariantMap &fields = {});
    // The session's status as the technician's console reads it.
    Q_INVOKABLE QString sessionStatus(const QString &sessionId) const;
    // A gateway connection through the PC; gives its session id.
    Q_INVOKABLE QString requestGateway(const QString &protocol);

    Q_INVOKABLE void sendChat(const QString &text);
    Q_INVOKABLE void sendStroke(const QVariantMap &stroke);
    Q_INVOKABLE void sendClear();
    Q_INVOKABLE void sendRelayText(const QVariantMap &message);
    // The relay announces that it records the last invited session (or
    // stopped); gives how many ends heard it.
    Q_INVOKABLE int relayRecording(bool recording);
    // The PC's chat lines that reached the technician sealed with the key.
    Q_INVOKABLE QStringList chatsFromPc() const;
    // The technician leaves; the PC ends the session.
    Q_INVOKABLE void leave();

    // An organisation claims the PC: 0 the administrator's, any other
    // number an organisation of its own. Gives the claim's id as the PC
    // reads it (empty when nothing waits for the PC's answer).
    Q_INVOKABLE QString claim(int organisation = 0);
    // The PC's device id that the last claim reported.
    Q_INVOKABLE QString claimedDeviceId() const;
    Q_INVOKABLE int claimsWaitingOnServer() const;

private:
    void sendSealed(quint8 type, const QByteArray &payload);
    QJsonArray waitingClaims() const;

    NRTestServer &m_server;
    Norvik::Tessel::NRTesselApp &m_app;
    QString m_admin;
    QString m_deviceId;
    QString m_claimedDeviceId;
    QString m_sessionId;
    QByteArray m_key;
    std::atomic<quint32> m_sequence{1};
    std::unique_ptr<Norvik::Network::NRWebSocket> m_technician;
    QList<QByteArray> m_fromPc;
};
