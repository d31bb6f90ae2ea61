#include "FileTransfer/NRReceiverFileTransfer.h"

#include "FileTransfer/NRFileTransfer.h"
#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRConfig.h"
#include "Norvik/Network/NRWebSocket.h"

namespace Norvik::Agent {

using Norvik::Network::NRWebSocket;

NRReceiverFileTransfer::NRReceiverFileTransfer(NRWebSocket *relay, QObject *parent)
    : QObject(parent)
    , m_relay(relay)
    , m_engine(new NRFileTransfer(relay, this))
{
    m_engine->setPermissionCheck(
        [] { return Norvik::Tessel::NRSecuritySettings::isPermissionAllowed(QStringLiteral("allowFileTransfer")); });
    connect(m_engine, &NRFileTransfer::incomingFinished, this, &NRReceiverFileTransfer::onIncomingFinished);
    if (m_relay) {
        connect(m_relay, &NRWebSocket::binaryFrameReceived, this, &NRReceiverFileTransfer::onBinaryMessage);
        // The console builds a new sender for every relay connection, so a
        // file cut here can never be continued.
        connect(m_relay, &NRWebSocket::disconnected, m_engine, &NRFileTransfer::cancelActiveDownloads);
    }
}

void NRReceiverFileTransfer::refreshKey()
{
    m_engine->setSessionKey(m_keySource ? m_keySource() : QByteArray());
}

void NRReceiverFileTransfer::onBinaryMessage(const QByteArray &bytes)
{
    if (bytes.isEmpty() || quint8(bytes.at(0)) != 32)
        return;
    refreshKey();
    m_engine->handleIncomingFrame(bytes);
}

void NRReceiverFileTransfer::onIncomingFinished(const QString &name, const QString &digest, bool ok,
                                                const QString &reason)
{
    if (!m_relay || !m_relay->isConnected())
        return;
    refreshKey();
    const QString text = NRFileTransfer::fileResultMessage(name, digest, ok, reason);
    if (m_engine->sessionKey().isEmpty())
        m_relay->sendTextMessage(text);
    else
        m_relay->sendBinaryFrameUnthrottled(m_engine->sealedResultFrame(text));
}

QString NRReceiverFileTransfer::applyConfiguredDownloadDir()
{
    const QString folder = Norvik::Core::NRConfig::instance()->get<QString>(
        QStringLiteral("fileTransfer.downloadDir"), NRFileTransfer::defaultDownloadDir());
    m_engine->setDownloadDir(folder);
    return folder;
}

void NRReceiverFileTransfer::onIncomingSessionEnded()
{
    m_engine->cancelActiveDownloads();
}

} // namespace Norvik::Agent
