/*
 * A Qt Quick painted item that shows a remote gateway display and forwards input to it. It
 * subscribes to an NRGuacClient's instructions and status changes. Each instruction goes into
 * m_display, whose returned flags decide whether the item resizes, repaints, or both. paint draws
 * the composed canvas stretched over the whole item. canvasPoint in the input code relies on that
 * same stretch to map pointer positions back to canvas coordinates.
 */
#include "Norvik/Ui/NRGuacViewer.h"

#include <QPainter>

namespace Norvik::Ui {

using Network::NRGuacClient;
using Network::NRGuacInstruction;

// Focus, input method, every mouse button and hover events are all enabled so that the key,
// pointer and hover handlers receive events. Without hover, moves with no button held would never
// reach the remote side.
NRGuacViewer::NRGuacViewer(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setFlag(ItemIsFocusScope, true);
    setFlag(ItemAcceptsInputMethod, true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton | Qt::BackButton | Qt::ForwardButton);
    setAcceptHoverEvents(true);
    setFocus(true);
    setActiveFocusOnTab(true);
}

void NRGuacViewer::setClient(NRGuacClient *client)
{
    if (client == m_client)
        return;
    // Drops every connection from the old client to this viewer, so its instructions and status no
    // longer arrive here.
    if (m_client)
        m_client->disconnect(this);
    // Held keys and buttons are only forgotten here, not released: the old tunnel is not sent any
    // release.
    forgetHeld();
    m_client = client;
    if (client) {
        connect(client, &NRGuacClient::instructionReceived, this, &NRGuacViewer::onInstruction);
        connect(client, &NRGuacClient::statusChanged, this, &NRGuacViewer::onClientStatusChanged);
    }
    Q_EMIT clientChanged();
}

void NRGuacViewer::onClientStatusChanged()
{
    // Keys and buttons held on a tunnel that ended are not held on the next one.
    if (m_client && m_client->status() != Network::NRGuacStatus::Connected)
        forgetHeld();
}

void NRGuacViewer::onInstruction(const NRGuacInstruction &instr)
{
    // Each sync with an argument is answered by echoing its first argument before the instruction
    // is applied; a sync with no arguments is still applied but not answered.
    if (instr.opcode == QLatin1String("sync") && m_client && !instr.args.isEmpty())
        m_client->sendInstruction(QStringLiteral("sync"), {instr.args.first()});
    // apply returns bit flags, so a single instruction can both resize and repaint.
    const int effect = m_display.apply(instr);
    if (effect & NRGuacDisplay::CanvasResized) {
        setImplicitSize(m_display.canvas().width(), m_display.canvas().height());
        Q_EMIT canvasSizeChanged();
    }
    if (effect & NRGuacDisplay::Repaint)
        update();
}

void NRGuacViewer::paint(QPainter *painter)
{
    // Until the display has a canvas, nothing is drawn.
    if (m_display.canvas().isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The canvas is scaled to the item's size without keeping its aspect ratio; canvasPoint
    // inverts exactly this mapping.
    painter->drawImage(QRectF(0, 0, width(), height()), m_display.compose());
}

// A static pass-through to NRGuacDisplay's compositing, reachable through the viewer's type.
QImage NRGuacViewer::composeLayers(const QImage &layer0, const QHash<int, QImage> &layers,
                                   const QHash<int, NRGuacLayerPlacement> &placements)
{
    return NRGuacDisplay::composeLayers(layer0, layers, placements);
}

} // namespace Norvik::Ui
