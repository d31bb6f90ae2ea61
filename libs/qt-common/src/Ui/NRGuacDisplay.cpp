#include "Norvik/Ui/NRGuacDisplay.h"

#include "Norvik/Core/NRLogger.h"

#include <QList>
#include <QSet>

#include <algorithm>

namespace Norvik::Ui {

using Network::NRGuacInstruction;

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

QImage transparentImage(int width, int height)
{
    QImage image(std::max(1, width), std::max(1, height), kFormat);
    image.fill(Qt::transparent);
    return image;
}

QImage decodeBase64Picture(const QString &text, const char *format)
{
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QImage picture;
    if (!picture.loadFromData(bytes, format))
        return {};
    return picture;
}

} // namespace

NRGuacDisplay::NRGuacDisplay()
    : m_canvas(1, 1, kFormat)
{
    m_canvas.fill(Qt::black);
}

QPainter::CompositionMode NRGuacDisplay::compositionMode(int mask)
{
    switch (mask) {
    case 0:
        return QPainter::CompositionMode_Clear;
    case 3:
    case 15: // the protocol's own value for adding, as gateways send it
        return QPainter::CompositionMode_Plus;
    case 12:
        return QPainter::CompositionMode_Source;
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

int NRGuacDisplay::apply(const NRGuacInstruction &instr)
{
    const QString &op = instr.opcode;
    const qsizetype n = instr.args.size();
    if (op == QLatin1String("size"))
        return applySize(instr);
    if (op == QLatin1String("rect"))
        return n >= 5 ? applyRect(instr) : NoEffect;
    if (op == QLatin1String("cfill"))
        return n >= 6 ? applyFill(instr) : NoEffect;
    if (op == QLatin1String("copy"))
        return n >= 9 ? applyCopy(instr) : NoEffect;
    if (op == QLatin1String("png"))
        return n >= 5 ? applyInlinePicture(instr, "PNG", 14) : NoEffect;
    if (op == QLatin1String("jpeg"))
        return n >= 5 ? applyInlinePicture(instr, "JPEG", 12) : NoEffect;
    if (op == QLatin1String("img"))
        return n >= 6 ? applyImg(instr) : NoEffect;
    if (op == QLatin1String("blob"))
        return n >= 2 ? applyBlob(instr) : NoEffect;
    if (op == QLatin1String("end"))
        return n >= 1 ? applyEnd(instr) : NoEffect;
    if (op == QLatin1String("move"))
        return applyMove(instr);
    if (op == QLatin1String("dispose"))
        return applyDispose(instr);
    if (op == QLatin1String("reset"))
        return applyReset(instr);
    if (op == QLatin1String("sync"))
        return Repaint;
    return NoEffect; // "cursor" and everything else
}

QImage &NRGuacDisplay::target(int layer)
{
    if (layer == 0)
        return m_canvas;
    auto it = m_layers.find(layer);
    if (it == m_layers.end())
        it = m_layers.insert(layer, transparentImage(1, 1));
    return it.value();
}

qint64 NRGuacDisplay::totalBytes() const
{
    qint64 total = m_canvas.sizeInBytes();
    for (const QImage &image : m_layers)
        total += image.sizeInBytes();
    return total;
}

bool NRGuacDisplay::fitsLimits(int layer, int width, int height)
{
    if (width <= kMaxLayerSide && height <= kMaxLayerSide) {
        const qint64 current = layer == 0 ? m_canvas.sizeInBytes() : m_layers.value(layer).sizeInBytes();
        const qint64 wanted = qint64(width) * height * 4;
        if (totalBytes() - current + wanted <= kMaxTotalBytes)
            return true;
    }
    warnThinned(QStringLiteral("Guac layer size refused - over the display limits"),
                {{QStringLiteral("layer"), layer}, {QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
    return false;
}

void NRGuacDisplay::warnThinned(const QString &message, const QJsonObject &context)
{
    // A hostile stream may repeat the offence thousands of times a second.
    if (m_warnClock.isValid() && m_warnClock.elapsed() < 5000) {
        ++m_warnsHeld;
        return;
    }
    QJsonObject withCount = context;
    withCount.insert(QStringLiteral("suppressed"), m_warnsHeld);
    Core::NRLogger::instance()->warn(message, withCount, __FILE__, __LINE__);
    m_warnsHeld = 0;
    m_warnClock.start();
}

int NRGuacDisplay::applySize(const NRGuacInstruction &instr)
{
    const int layer = instr.intArg(0).value_or(0);
    const int width = instr.intArg(1).value_or(0);
    const int height = instr.intArg(2).value_or(0);
    if (width <= 0 || height <= 0)
        return NoEffect;
    if (layer == 0) {
        if (m_canvas.width() == width && m_canvas.height() == height)
            return NoEffect;
        if (!fitsLimits(0, width, height))
            return NoEffect;
        QImage resized(width, height, kFormat);
        resized.fill(Qt::black);
        if (!m_canvas.isNull()) {
            QPainter p(&resized);
            p.drawImage(0, 0, m_canvas);
        }
        m_canvas = std::move(resized);
        return Repaint | CanvasResized;
    }
    const QImage current = m_layers.value(layer);
    if (!current.isNull() && width <= current.width() && height <= current.height())
        return NoEffect;
    if (!fitsLimits(layer, width, height))
        return NoEffect;
    m_layers.insert(layer, transparentImage(width, height));
    return NoEffect;
}

int NRGuacDisplay::applyRect(const NRGuacInstruction &instr)
{
    const int layer = instr.intArg(0).value_or(0);
    int &count = m_rectCounts[layer];
    if (count >= kMaxPendingRects)
        return NoEffect;
    ++count;
    QPainterPath &path = m_paths[layer];
    // Rectangles add up to their union.
    path.setFillRule(Qt::WindingFill);
    path.addRect(instr.intArg(1).value_or(0), instr.intArg(2).value_or(0), instr.intArg(3).value_or(0),
                 instr.intArg(4).value_or(0));
    return NoEffect;
}

int NRGuacDisplay::applyFill(const NRGuacInstruction &instr)
{
    const int layer = instr.intArg(1).value_or(0);
    const QPainterPath path = m_paths.take(layer);
    m_rectCounts.remove(layer);
    if (path.isEmpty())
        return NoEffect;
    const QColor colour(instr.intArg(2).value_or(0) & 0xFF, instr.intArg(3).value_or(0) & 0xFF,
                        instr.intArg(4).value_or(0) & 0xFF, instr.intArg(5).value_or(255) & 0xFF);
    const auto mode = instr.intArg(0) ? compositionMode(*instr.intArg(0)) : QPainter::CompositionMode_SourceOver;
    QPainter p(&target(layer));
    p.setCompositionMode(mode);
    p.fillPath(path, colour);
    return layer == 0 ? Repaint : NoEffect;
}

int NRGuacDisplay::applyCopy(const NRGuacInstruction &instr)
{
    const int width = instr.intArg(3).value_or(0);
    const int height = instr.intArg(4).value_or(0);
    if (width <= 0 || height <= 0)
        return NoEffect;
    const int dstLayer = instr.intArg(6).value_or(0);
    const QImage &source = target(instr.intArg(0).value_or(0));
    if (source.isNull())
        return NoEffect;
    const QImage piece = source.copy(instr.intArg(1).value_or(0), instr.intArg(2).value_or(0), width, height);
    QPainter p(&target(dstLayer));
    p.setCompositionMode(compositionMode(instr.intArg(5).value_or(14)));
    p.drawImage(instr.intArg(7).value_or(0), instr.intArg(8).value_or(0), piece);
    return dstLayer == 0 ? Repaint : NoEffect;
}

int NRGuacDisplay::drawPicture(const QImage &picture, int layer, int mask, int x, int y)
{
    QPainter p(&target(layer));
    p.setCompositionMode(compositionMode(mask));
    p.drawImage(x, y, picture);
    return layer == 0 ? Repaint : NoEffect;
}

int NRGuacDisplay::applyInlinePicture(const NRGuacInstruction &instr, const char *format, int defaultMask)
{
    const QImage picture = decodeBase64Picture(instr.args.at(4), format);
    if (picture.isNull())
        return NoEffect;
    return drawPicture(picture, instr.intArg(1).value_or(0), instr.intArg(0).value_or(defaultMask),
                       instr.intArg(2).value_or(0), instr.intArg(3).value_or(0));
}

int NRGuacDisplay::applyImg(const NRGuacInstruction &instr)
{
    const auto index = instr.intArg(0);
    if (!index || *index < 0)
        return NoEffect;
    if (!m_streams.contains(*index) && m_streams.size() >= kMaxStreams) {
        const auto oldest = std::min_element(m_streams.cbegin(), m_streams.cend(),
                                             [](const NRGuacImageStream &a, const NRGuacImageStream &b) {
                                                 return a.openedAt < b.openedAt;
                                             });
        m_streams.remove(oldest.key());
    }
    NRGuacImageStream stream;
    stream.mask = instr.intArg(1).value_or(14);
    stream.layer = instr.intArg(2).value_or(0);
    stream.mimetype = instr.args.at(3);
    stream.x = instr.intArg(4).value_or(0);
    stream.y = instr.intArg(5).value_or(0);
    stream.openedAt = ++m_streamCounter;
    m_streams.insert(*index, stream);
    return NoEffect;
}

int NRGuacDisplay::applyBlob(const NRGuacInstruction &instr)
{
    const int index = instr.intArg(0).value_or(-1);
    auto it = m_streams.find(index);
    if (it == m_streams.end())
        return NoEffect;
    const QByteArray bytes = QByteArray::fromBase64(instr.args.at(1).toLatin1());
    if (it->data.size() + bytes.size() > kMaxStreamBytes) {
        warnThinned(QStringLiteral("Guac image stream too large - dropped"),
                    {{QStringLiteral("stream"), index}, {QStringLiteral("bytes"), it->data.size() + bytes.size()}});
        m_streams.erase(it);
        return NoEffect;
    }
    it->data.append(bytes);
    return NoEffect;
}

int NRGuacDisplay::applyEnd(const NRGuacInstruction &instr)
{
    const int index = instr.intArg(0).value_or(-1);
    auto it = m_streams.find(index);
    if (it == m_streams.end())
        return NoEffect;
    const NRGuacImageStream stream = std::move(it.value());
    m_streams.erase(it);

    const char *format = nullptr;
    if (stream.mimetype.contains(QLatin1String("png")))
        format = "PNG";
    else if (stream.mimetype.contains(QLatin1String("jpeg")) || stream.mimetype.contains(QLatin1String("jpg")))
        format = "JPEG";
    else if (stream.mimetype.contains(QLatin1String("webp")))
        format = "WEBP";
    QImage picture;
    if (!picture.loadFromData(stream.data, format) && (!format || !picture.loadFromData(stream.data)))
        return NoEffect;
    return drawPicture(picture, stream.layer, stream.mask, stream.x, stream.y);
}

int NRGuacDisplay::applyMove(const NRGuacInstruction &instr)
{
    const auto layer = instr.intArg(0);
    if (!layer || *layer <= 0)
        return NoEffect;
    m_placements.insert(*layer, NRGuacLayerPlacement{instr.intArg(1).value_or(0), instr.intArg(2).value_or(0),
                                                     instr.intArg(3).value_or(0), instr.intArg(4).value_or(0)});
    return Repaint;
}

int NRGuacDisplay::applyDispose(const NRGuacInstruction &instr)
{
    const auto layer = instr.intArg(0);
    if (!layer || *layer == 0)
        return NoEffect;
    m_layers.remove(*layer);
    m_placements.remove(*layer);
    m_paths.remove(*layer);
    m_rectCounts.remove(*layer);
    return NoEffect;
}

int NRGuacDisplay::applyReset(const NRGuacInstruction &instr)
{
    const auto layer = instr.intArg(0);
    if (layer && *layer != 0) {
        m_layers.remove(*layer);
        return NoEffect;
    }
    m_canvas.fill(Qt::black);
    return Repaint;
}

QImage NRGuacDisplay::composeLayers(const QImage &layer0, const QHash<int, QImage> &layers,
                                    const QHash<int, NRGuacLayerPlacement> &placements)
{
    QHash<int, QList<int>> children;
    for (auto it = layers.cbegin(); it != layers.cend(); ++it) {
        if (it.key() <= 0 || it.value().isNull())
            continue;
        children[placements.value(it.key()).parent].append(it.key());
    }
    if (children.value(0).isEmpty())
        return layer0;
    for (QList<int> &list : children) {
        std::sort(list.begin(), list.end(), [&placements](int a, int b) {
            const int za = placements.value(a).z;
            const int zb = placements.value(b).z;
            return za != zb ? za < zb : a < b;
        });
    }

    QImage result = layer0.copy();
    QPainter p(&result);
    struct Visit
    {
        int layer;
        QPoint offset;
    };
    // Depth first without recursion, so a long chain of layers cannot exhaust the stack.
    QList<Visit> stack;
    const auto pushChildren = [&](int parent, QPoint offset) {
        const QList<int> list = children.value(parent);
        for (auto it = list.crbegin(); it != list.crend(); ++it)
            stack.append({*it, offset});
    };
    QSet<int> drawn;
    pushChildren(0, QPoint());
    while (!stack.isEmpty()) {
        const Visit v = stack.takeLast();
        if (drawn.contains(v.layer))
            continue;
        drawn.insert(v.layer);
        const NRGuacLayerPlacement place = placements.value(v.layer);
        const QPoint at = v.offset + QPoint(place.x, place.y);
        p.drawImage(at, layers.value(v.layer));
        pushChildren(v.layer, at);
    }
    return result;
}

} // namespace Norvik::Ui
