#include "App/NRTesselApp.h"

#include "FileTransfer/NRReceiverFileTransfer.h"
#include "Receiver/NRSessionHandler.h"

#include <QPointer>

namespace Norvik::Tessel {

void NRTesselApp::createReceiverFileTransfer()
{
    delete m_receiverFileTransfer;
    m_receiverFileTransfer = new Norvik::Agent::NRReceiverFileTransfer(m_relaySocket, this);
    // The key is read for every message: it changes with each accepted session
    // and is gone at Idle.
    QPointer<Norvik::Agent::NRSessionHandler> handler = m_sessionHandler;
    m_receiverFileTransfer->setSessionKeySource([handler] { return handler ? handler->sessionKey() : QByteArray(); });
}

} // namespace Norvik::Tessel
