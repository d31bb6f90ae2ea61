/*
 * Syncs clipboard text between the console and the remote PC of one tab. The constructor follows
 * the system clipboard. A local change reaches syncToRemote only while sync is enabled and the tab
 * is focused. Frames from the relay pass through NRInboundSideFrame into
 * onRemoteClipboardReceived, which sets the local clipboard. That method also sets a flag so the
 * change it causes is not sent back.
 */
#include "SideChannels/NRClipboardSync.h"

#include "SideChannels/NRInboundSideFrame.h"

#include "Norvik/Core/NRLogger.h"
#include "Norvik/Network/NRFrameCodec.h"
#include "Norvik/Network/NRWebSocket.h"

#include <QClipboard>
#include <QGuiApplication>

namespace Norvik::Hub {

namespace {
constexpr quint8 kClipboardFrame = quint8(Network::NRFrameType::Clipboard);
}

NRClipboardSync::NRClipboardSync(QObject *parent)
    : QObject(parent)
{
    // In service mode there is no clipboard, so local changes are never followed.
    if (QClipboard *clipboard = systemClipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &NRClipboardSync::onLocalClipboardChanged);
}

NRClipboardSync::~NRClipboardSync() = default;

QClipboard *NRClipboardSync::systemClipboard()
{
    // Without a GUI application (service mode) there is no clipboard.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}

void NRClipboardSync::setEnabled(bool on)
{
    if (m_enabled == on)
        return;
    m_enabled = on;
    Q_EMIT enabledChanged();
}

void NRClipboardSync::setFocused(bool focused)
{
    // No signal and no sync on focus: the current clipboard is sent only on the next change or
    // syncToRemote call.
    m_focused = focused;
}

void NRClipboardSync::attach(Network::NRWebSocket *relay, std::atomic<quint32> *sequence)
{
    // Drops the previous relay's connection so frames are not taken from two relays.
    QObject::disconnect(m_relayFrames);
    m_relay = relay;
    m_sequence = sequence;
    if (relay)
        m_relayFrames = connect(relay, &Network::NRWebSocket::binaryFrameReceived, this,
                                &NRClipboardSync::onRelayBinaryFrame);
}

void NRClipboardSync::syncToRemote()
{
    QClipboard *clipboard = systemClipboard();
    if (!m_enabled || !m_focused || !m_relay || !m_sequence || !clipboard)
        return;
    const QString text = clipboard->text(QClipboard::Clipboard);
    // Copying the text that was last sent does nothing, and empty text is never sent.
    if (text.isEmpty() || text == m_lastSentText)
        return;
    const QByteArray frame = Network::NRFrameCodec::encodeOrSealFrame(*m_sequence, kClipboardFrame, text.toUtf8(),
                                                                      sessionKey);
    if (frame.isEmpty())
        return;
    if (!m_relay->sendBinaryFrameUnthrottled(frame)) {
        Q_EMIT syncError(QStringLiteral("Failed to send clipboard data"));
        return;
    }
    // Recorded only after a successful send, so a failed send can be retried with the same text.
    m_lastSentText = text;
    Q_EMIT clipboardSent();
}

void NRClipboardSync::onLocalClipboardChanged()
{
    if (m_enabled && m_focused && !m_suppressNextLocalChange) {
        syncToRemote();
        return;
    }
    // The change we made ourselves for the remote text, or one while off.
    m_suppressNextLocalChange = false;
}

void NRClipboardSync::onRemoteClipboardReceived(const QByteArray &bytes)
{
    if (!m_enabled || !m_focused)
        return;
    const QString text = QString::fromUtf8(bytes);
    if (text.isEmpty())
        return;
    // Set before setText so the dataChanged that setText causes finds it.
    m_suppressNextLocalChange = true;
    if (QClipboard *clipboard = systemClipboard()) {
        clipboard->setText(text, QClipboard::Clipboard);
        Q_EMIT clipboardReceived(text);
    }
}

void NRClipboardSync::onRelayBinaryFrame(const QByteArray &bytes)
{
    const NRInboundSideFrame in = NRInboundSideFrame::open(bytes, kClipboardFrame, sessionKey);
    if (in.outcome == NRInboundSideFrame::Outcome::Refused) {
        NR_LOG_WARN(QStringLiteral("Clipboard frame from the PC ignored"), {QStringLiteral("reason"), in.reason},
                    {QStringLiteral("bytes"), qint64(bytes.size())});
        return;
    }
    if (in.outcome == NRInboundSideFrame::Outcome::Opened)
        onRemoteClipboardReceived(in.payload);
}

} // namespace Norvik::Hub
