/*
 * Destructor of a session tab: disconnects the audio connection, clears the remote lists, then
 * deletes each owned object in a fixed order. The frame counter is unhooked from the viewer before
 * the counter is freed.
 */
#include "App/SessionTab.h"

#include "FileTransfer/NRFileTransferUI.h"
#include "Norvik/Network/NRWebSocket.h"
#include "Norvik/Redirect/NRRedirectChannel.h"
#include "SideChannels/NRAnnotationManager.h"
#include "SideChannels/NRAudioStream.h"
#include "SideChannels/NRChatManager.h"
#include "SideChannels/NRClipboardSync.h"
#include "Viewer/NRSessionViewer.h"

#include <QObject>
#include <QTimer>

namespace Norvik::Tessel {

SessionTab::~SessionTab()
{
    // Disconnected first, so that no audio signal reaches its handler while the tab is being taken
    // apart.
    QObject::disconnect(audioConnection);
    remotePrinters.clear();
    remoteUsbDevices.clear();
    // The redirect channel and poll timer go first. The relay socket is deleted last of all, after
    // the viewer and side channels.
    delete redirectChannel;
    delete pollTimer;
    // The viewer's input sender numbers frames with this counter: unhook it
    // before the counter goes.
    if (viewer)
        viewer->shareFrameSequence(nullptr);
    frameSequence.reset();
    delete audio;
    delete clipboard;
    delete fileTransfer;
    delete annotations;
    delete chat;
    delete viewer;
    delete relay;
}

} // namespace Norvik::Tessel
