// Small messages of an incoming session: chat, the technician's drawings on
// this PC, the technician's clipboard text, the input-blocked notice and the
// monitor count. All go on the relay socket; with a session key they go
// sealed, never as plain text.

#include "App/NRTesselApp.h"

#include "App/NRReadClipboardTextAsync.h"
#include "Capture/NRCaptureManager.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Platform/NRRdpClipboardGuard.h"
#include "Receiver/NRSessionHandler.h"
#include "Security/NRSecuritySettings.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using Norvik::Agent::NRSessionHandler;
using Norvik::Hub::NRRdpClipboardGuard;
namespace NRFrameCodec = Norvik::Network::NRFrameCodec;

namespace Norvik::Tessel {

namespace {
// Frame type values passed to sendSessionMessage for sealed chat and clipboard frames; the JSON
// fallback carries the type as a string instead.
constexpr quint8 kChatFrameType = 9;
constexpr quint8 kClipboardFrameType = 17;
} // namespace

void NRTesselApp::wireMessages()
{
    // Incoming chat is kept with sender "technician" and a millisecond timestamp, and is also
    // raised as an info notification.
    connect(m_sessionHandler, &NRSessionHandler::chatMessageReceived, this, [this](const QString &message) {
        m_receiverChatMessages.append(QVariantMap{{QStringLiteral("sender"), QStringLiteral("technician")},
                                                  {QStringLiteral("text"), message},
                                                  {QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch()}});
        Q_EMIT receiverChatChanged();
        Q_EMIT notificationRequested(tr("Chat"), message, QStringLiteral("info"));
    });
    connect(m_sessionHandler, &NRSessionHandler::annotationReceived, this, &NRTesselApp::onAnnotationReceived);
    connect(m_sessionHandler, &NRSessionHandler::clipboardReceived, this, [this](const QString &text) {
        // Needs a QGuiApplication; under a plain core application the remote text is dropped.
        QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
        if (!clipboard)
            return;
        // The change this makes is the technician's own; it is not sent back.
        m_ignoreNextClipboardChange = true;
        clipboard->setText(text, QClipboard::Clipboard);
        NR_LOG_INFO(QStringLiteral("Local clipboard updated from remote"), {QStringLiteral("length"), int(text.size())});
    });
    connect(m_sessionHandler, &NRSessionHandler::inputRefusedByForeground, this, [this] {
        // The notice is plain JSON text, sent even when a session key exists, and only while the
        // relay socket is connected.
        if (m_relaySocket && m_relaySocket->isConnected())
            m_relaySocket->sendTextMessage(QStringLiteral("{\"type\":\"INPUT_BLOCKED\",\"reason\":\"elevated-window\"}"));
    });

    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui->clipboard(), &QClipboard::dataChanged, this, &NRTesselApp::onLocalClipboardChanged);
        // The guard sees the change before Qt does; when it takes it, Qt's
        // notice above does not come, so each change is handled once.
        auto guard = std::make_shared<NRRdpClipboardGuard>(
            [] { return NRRdpClipboardGuard::hasLoopbackRdpConnection() && NRRdpClipboardGuard::clipboardOwnedByRdpClip(); },
            [this] {
                NR_LOG_INFO(QStringLiteral("Clipboard change from a tunnelled RDP session kept off the GUI thread"));
                onLocalClipboardChanged();
            });
        gui->installNativeEventFilter(guard.get());
        m_clipboardGuard = std::move(guard); // an earlier guard leaves the application as it is deleted
    }
}

// The ignore flag is used up by the first change after it is set, whether or not a session is
// active. The session id is taken before the asynchronous read so the result can be checked
// against it.
void NRTesselApp::onLocalClipboardChanged()
{
    if (m_ignoreNextClipboardChange) {
        m_ignoreNextClipboardChange = false;
        return;
    }
    if (!m_sessionHandler || m_sessionHandler->state() != NRSessionHandler::Active || !m_relaySocket
        || !m_relaySocket->isConnected())
        return;
    if (!NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowClipboard"))) {
        NR_LOG_INFO(QStringLiteral("Local clipboard change kept local - allowClipboard permission is off"));
        return;
    }
    const QString sessionId = m_sessionHandler->currentSessionId();
    readClipboardTextAsync(this, &NRRdpClipboardGuard::readClipboardText,
                           [this, sessionId](const QString &text) { pushLocalClipboard(sessionId, text); });
}

// Repeats the checks of onLocalClipboardChanged and adds that the handler's current session id
// still equals the captured one.
bool NRTesselApp::localClipboardMaySend(const QString &sessionId) const
{
    return m_sessionHandler && m_sessionHandler->state() == NRSessionHandler::Active
        && m_sessionHandler->currentSessionId() == sessionId && m_relaySocket && m_relaySocket->isConnected()
        && NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowClipboard"));
}

void NRTesselApp::pushLocalClipboard(const QString &sessionId, const QString &text)
{
    // The session may have ended, or another begun, while the text was read.
    if (text.isEmpty() || !localClipboardMaySend(sessionId))
        return;
    // The sealed frame carries only the UTF-8 text; without a key the JSON with type "CLIPBOARD"
    // is sent.
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("CLIPBOARD")}, {QStringLiteral("text"), text}};
    sendSessionMessage(kClipboardFrameType, text.toUtf8(), QJsonDocument(message).toJson(QJsonDocument::Compact));
    NR_LOG_INFO(QStringLiteral("Local clipboard change pushed to controller"), {QStringLiteral("length"), int(text.size())});
}

// Callers check that the relay socket is connected, and this function does not test it. With an
// empty session key the JSON goes out as a text message. Otherwise sealedPayload is framed with
// the key and m_messageSequence, and an empty frame from the codec sends nothing.
void NRTesselApp::sendSessionMessage(quint8 frameType, const QByteArray &sealedPayload, const QByteArray &json)
{
    const QByteArray key = m_sessionHandler ? m_sessionHandler->sessionKey() : QByteArray();
    if (key.isEmpty()) {
        m_relaySocket->sendTextMessage(QString::fromUtf8(json));
        return;
    }
    const QByteArray frame = NRFrameCodec::encodeOrSealFrame(m_messageSequence, frameType, sealedPayload, key);
    if (!frame.isEmpty())
        m_relaySocket->sendBinaryFrameUnthrottled(frame);
}

void NRTesselApp::sendReceiverChat(const QString &text)
{
    if (text.isEmpty())
        return;
    // The local history gains the message even when it cannot be sent.
    m_receiverChatMessages.append(QVariantMap{{QStringLiteral("sender"), QStringLiteral("agent")},
                                              {QStringLiteral("text"), text},
                                              {QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch()}});
    Q_EMIT receiverChatChanged();
    if (!m_relaySocket || !m_relaySocket->isConnected())
        return;
    // Members in the order the technician's side writes them.
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    const QByteArray json = QByteArrayLiteral("{\"type\":\"CHAT\",\"text\":") + quoted + QByteArrayLiteral(",\"sender\":\"agent\"}");
    sendSessionMessage(kChatFrameType, json, json);
}

void NRTesselApp::onAnnotationReceived(const QByteArray &data)
{
    // An empty payload clears every stroke; a payload that is not a JSON object is ignored.
    if (data.isEmpty()) {
        clearReceiverAnnotations();
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return;
    m_receiverAnnotationStrokes.append(doc.object().toVariantMap());
    Q_EMIT receiverAnnotationChanged();
    // The timer is made on the first stroke and restarted on each one, so all strokes clear
    // annotationExpiryMs after the latest.
    if (!m_annotationExpiryTimer) {
        m_annotationExpiryTimer = new QTimer(this);
        m_annotationExpiryTimer->setSingleShot(true);
        connect(m_annotationExpiryTimer, &QTimer::timeout, this, &NRTesselApp::clearReceiverAnnotations);
    }
    m_annotationExpiryTimer->start(m_receiverTimings.annotationExpiryMs);
}

void NRTesselApp::clearReceiverAnnotations()
{
    // Emits only when there was something to clear.
    if (m_receiverAnnotationStrokes.isEmpty())
        return;
    m_receiverAnnotationStrokes.clear();
    Q_EMIT receiverAnnotationChanged();
}

// onSessionIdle calls this when a running session ends; chat and annotations emit their change
// only if they held anything.
void NRTesselApp::clearReceiverSessionMessages()
{
    if (!m_receiverChatMessages.isEmpty()) {
        m_receiverChatMessages.clear();
        Q_EMIT receiverChatChanged();
    }
    clearReceiverAnnotations();
}

void NRTesselApp::advertiseMonitorCount()
{
    if (!m_captureManager || !m_relaySocket || !m_relaySocket->isConnected())
        return;
    const int count = m_captureManager->monitorCount();
    // A single monitor, or none, is never advertised.
    if (count < 2)
        return;
    m_relaySocket->sendTextMessage(QStringLiteral("{\"type\":\"MONITOR_INFO\",\"count\":%1}").arg(count));
    NR_LOG_INFO(QStringLiteral("Advertised monitor count to controller"), {QStringLiteral("count"), count});
}

void NRTesselApp::showInputBlockedNotice()
{
    // On the Linux PC input is turned away by its X server, or taken by a
    // program that holds the keyboard or mouse to itself (a grab).
    Q_EMIT notificationRequested(tr("Input blocked"),
                                 tr("Remote input does not reach the remote PC: its X server refused it, or a program "
                                    "there holds the keyboard or mouse. Close that program or use it at the PC."),
                                 QStringLiteral("warning"));
}

} // namespace Norvik::Tessel
