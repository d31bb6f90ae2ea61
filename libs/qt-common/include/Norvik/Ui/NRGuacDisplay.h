#pragma once

#include "Norvik/Network/NRGuacInstruction.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace Norvik::Ui {

// Where a layer hangs: under its parent at x, y, stacked among its siblings by z.
struct NRGuacLayerPlacement
{
    int parent = 0;
    int x = 0;
    int y = 0;
    int z = 0;
};

// A picture arriving in pieces ("img", then "blob"s, then "end").
struct NRGuacImageStream
{
    QByteArray data;
    int layer = 0;
    int mask = 14;
    int x = 0;
    int y = 0;
    QString mimetype;
    quint64 openedAt = 0; // order of opening, for dropping the oldest
};

// The remote display as gateway layers: layer 0 is the canvas, positive
// indices are visible layers, negative ones off-screen buffers. Applies the
// drawing instructions; knows nothing of items, clients or input.
//
// A gateway cannot make it exhaust memory: layer sides are at most
// kMaxLayerSide and all layers together at most kMaxTotalBytes (a "size"
// beyond that is ignored), a layer collects at most kMaxPendingRects
// rectangles, at most kMaxStreams streams are open (a new one drops the
// oldest) and a stream holding more than kMaxStreamBytes is dropped.
class NRGuacDisplay
{
public:
    static constexpr int kMaxLayerSide = 16384;
    static constexpr qint64 kMaxTotalBytes = 512LL * 1024 * 1024;
    static constexpr int kMaxPendingRects = 65536;
    static constexpr int kMaxStreams = 64;
    static constexpr qsizetype kMaxStreamBytes = 32 * 1024 * 1024;

    enum Effect : int {
        NoEffect = 0,
        Repaint = 1,       // the item should repaint
        CanvasResized = 2, // layer 0 took a new size
    };

    NRGuacDisplay();

    // Applies one instruction; returns a combination of Effect values.
    int apply(const Network::NRGuacInstruction &instr);

    const QImage &canvas() const { return m_canvas; }
    const QHash<int, QImage> &layers() const { return m_layers; }
    const QHash<int, NRGuacLayerPlacement> &placements() const { return m_placements; }
    int openStreamCount() const { return static_cast<int>(m_streams.size()); }
    bool hasStream(int index) const { return m_streams.contains(index); }
    int pendingRectCount(int layer) const { return m_rectCounts.value(layer); }

    // The visible picture: layer 0 with every layer hanging (directly or not)
    // under it, each group ordered by z then index; cycles are cut and
    // buffers never drawn.
    QImage compose() const { return composeLayers(m_canvas, m_layers, m_placements); }
    static QImage composeLayers(const QImage &layer0, const QHash<int, QImage> &layers,
                                const QHash<int, NRGuacLayerPlacement> &placements);
    static QPainter::CompositionMode compositionMode(int mask);

private:
    int applySize(const Network::NRGuacInstruction &instr);
    int applyRect(const Network::NRGuacInstruction &instr);
    int applyFill(const Network::NRGuacInstruction &instr);
    int applyCopy(const Network::NRGuacInstruction &instr);
    int applyInlinePicture(const Network::NRGuacInstruction &instr, const char *format, int defaultMask);
    int applyImg(const Network::NRGuacInstruction &instr);
    int applyBlob(const Network::NRGuacInstruction &instr);
    int applyEnd(const Network::NRGuacInstruction &instr);
    int applyMove(const Network::NRGuacInstruction &instr);
    int applyDispose(const Network::NRGuacInstruction &instr);
    int applyReset(const Network::NRGuacInstruction &instr);

    QImage &target(int layer);
    int drawPicture(const QImage &picture, int layer, int mask, int x, int y);
    bool fitsLimits(int layer, int width, int height);
    qint64 totalBytes() const;
    void warnThinned(const QString &message, const QJsonObject &context);

    QImage m_canvas;
    QHash<int, QImage> m_layers;
    QHash<int, NRGuacLayerPlacement> m_placements;
    QHash<int, QPainterPath> m_paths;
    QHash<int, int> m_rectCounts;
    QHash<int, NRGuacImageStream> m_streams;
    quint64 m_streamCounter = 0;
    QElapsedTimer m_warnClock;
    int m_warnsHeld = 0;
};

} // namespace Norvik::Ui
