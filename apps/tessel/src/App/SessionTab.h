#pragma once

#include <QMetaObject>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <memory>

class QTimer;

namespace Norvik::Network {
class NRWebSocket;
} // namespace Norvik::Network

namespace Norvik::Redirect {
class NRRedirectChannel;
} // namespace Norvik::Redirect

namespace Norvik::Hub {
class NRAnnotationManager;
class NRAudioStream;
class NRChatManager;
class NRClipboardSync;
class NRFileTransferUI;
class NRSessionViewer;
} // namespace Norvik::Hub

namespace Norvik::Tessel {

// One outgoing remote-control session of the console: its identity and relay
// credentials, the viewer, the side-channel objects and the relay socket. The
// application object keeps the tabs in an ordered list (position = tabIndex).
// The objects have the application object as QObject parent so that signal
// contexts and translations work, but the tab deletes them itself, in a fixed
// order, when it is destroyed.
struct SessionTab
{
    SessionTab() = default;
    SessionTab(const SessionTab &) = delete;
    SessionTab &operator=(const SessionTab &) = delete;
    ~SessionTab();

    QString sessionId;
    QString deviceId;
    QString deviceName;
    QString relayToken;
    // Non-empty: the relay may be resumed with the bearer token.
    QString technicianId;
    // Non-empty (direct connect): resume and end go through the secret.
    QString resumeSecret;
    QString relayUrl;
    int tabIndex = -1;
    bool active = false;
    Norvik::Network::NRWebSocket *relay = nullptr;
    Norvik::Hub::NRSessionViewer *viewer = nullptr;
    Norvik::Hub::NRChatManager *chat = nullptr;
    Norvik::Hub::NRAnnotationManager *annotations = nullptr;
    Norvik::Hub::NRFileTransferUI *fileTransfer = nullptr;
    Norvik::Hub::NRClipboardSync *clipboard = nullptr;
    Norvik::Hub::NRAudioStream *audio = nullptr;
    // Numbers every frame the tab writes: input (through the viewer), chat,
    // annotations and clipboard. The PC takes a sealed frame only when its
    // number is above the last one it took on that relay connection, and the
    // PC's relay connection outlives a drop of ours; so the tab keeps one
    // counter for its whole life and it keeps rising across resumes.
    std::unique_ptr<std::atomic<quint32>> frameSequence;
    QTimer *pollTimer = nullptr;
    // State polls sent while the session waits for approval.
    int pollCount = 0;
    Norvik::Redirect::NRRedirectChannel *redirectChannel = nullptr;
    QVariantList remotePrinters;
    QVariantList remoteUsbDevices;
    int resumeAttempts = 0;
    QMetaObject::Connection audioConnection;
};

} // namespace Norvik::Tessel
