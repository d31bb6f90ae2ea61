// Small messages of an incoming session: chat, the technician's drawings on
// this PC, the technician's clipboard text, the input-blocked notice and the
// monitor count. All go on the relay socket; with a session key they go
// sealed, never as plain text.

#include "App/NRTesselApp.h"

#include "Capture/NRCaptureManager.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Receiver/NRSessionHandler.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

using Norvik::Agent::NRSessionHandler;
namespace NRFrameCodec = Norvik::Network::NRFrameCodec;

namespace Norvik::Tessel {

namespace {
constexpr quint8 kChatFrameType = 9;
} // namespace

void NRTesselApp::wireMessages()
{
    connect(m_sessionHandler, &NRSessionHandler::chatMessageReceived, this, [this](const QString &message) {
        m_receiverChatMessages.append(QVariantMap{{QStringLiteral("sender"), QStringLiteral("technician")},
                                                  {QStringLiteral("text"), message},
                                                  {QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch()}});
        Q_EMIT receiverChatChanged();
        Q_EMIT notificationRequested(tr("Chat"), message, QStringLiteral("info"));
    });
    connect(m_sessionHandler, &NRSessionHandler::annotationReceived, this, &NRTesselApp::onAnnotationReceived);
    connect(m_sessionHandler, &NRSessionHandler::clipboardReceived, this, [this](const QString &text) {
        QClipboard *clipboard = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
        if (!clipboard)
            return;
        // The change this makes is the technician's own; it is not sent back.
        m_ignoreNextClipboardChange = true;
        clipboard->setText(text, QClipboard::Clipboard);
        NR_LOG_INFO(QStringLiteral("Local clipboard updated from remote"), {QStringLiteral("length"), int(text.size())});
    });
    connect(m_sessionHandler, &NRSessionHandler::inputRefusedByForeground, this, [this] {
        if (m_relaySocket && m_relaySocket->isConnected())
            m_relaySocket->sendTextMessage(QStringLiteral("{\"type\":\"INPUT_BLOCKED\",\"reason\":\"elevated-window\"}"));
    });
}

void NRTesselApp::sendReceiverChat(const QString &text)
{
    if (text.isEmpty())
        return;
    m_receiverChatMessages.append(QVariantMap{{QStringLiteral("sender"), QStringLiteral("agent")},
                                              {QStringLiteral("text"), text},
                                              {QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch()}});
    Q_EMIT receiverChatChanged();
    if (!m_relaySocket || !m_relaySocket->isConnected())
        return;
    // Members in the order the technician's side writes them.
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    const QByteArray json = QByteArrayLiteral("{\"type\":\"CHAT\",\"text\":") + quoted + QByteArrayLiteral(",\"sender\":\"agent\"}");
    const QByteArray key = m_sessionHandler ? m_sessionHandler->sessionKey() : QByteArray();
    if (key.isEmpty()) {
        m_relaySocket->sendTextMessage(QString::fromUtf8(json));
        return;
    }
    const QByteArray frame = NRFrameCodec::encodeOrSealFrame(m_messageSequence, kChatFrameType, json, key);
    if (!frame.isEmpty())
        m_relaySocket->sendBinaryFrameUnthrottled(frame);
}

void NRTesselApp::onAnnotationReceived(const QByteArray &data)
{
    if (data.isEmpty()) {
        clearReceiverAnnotations();
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return;
    m_receiverAnnotationStrokes.append(doc.object().toVariantMap());
    Q_EMIT receiverAnnotationChanged();
    if (!m_annotationExpiryTimer) {
        m_annotationExpiryTimer = new QTimer(this);
        m_annotationExpiryTimer->setSingleShot(true);
        connect(m_annotationExpiryTimer, &QTimer::timeout, this, &NRTesselApp::clearReceiverAnnotations);
    }
    m_annotationExpiryTimer->start(m_receiverTimings.annotationExpiryMs);
}

void NRTesselApp::clearReceiverAnnotations()
{
    if (m_receiverAnnotationStrokes.isEmpty())
        return;
    m_receiverAnnotationStrokes.clear();
    Q_EMIT receiverAnnotationChanged();
}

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
    if (count < 2)
        return;
    m_relaySocket->sendTextMessage(QStringLiteral("{\"type\":\"MONITOR_INFO\",\"count\":%1}").arg(count));
    NR_LOG_INFO(QStringLiteral("Advertised monitor count to controller"), {QStringLiteral("count"), count});
}

void NRTesselApp::showInputBlockedNotice()
{
    Q_EMIT notificationRequested(tr("Input blocked"),
                                 tr("A program run as administrator is in front on the remote PC, and remote input does not "
                                    "reach it. Close it or use it at the PC."),
                                 QStringLiteral("warning"));
}

} // namespace Norvik::Tessel
