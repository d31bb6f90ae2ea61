#pragma once

#include <QRasterWindow>
#include <QString>

namespace Norvik::Agent {

// The session watermark: a frameless top-level window over the whole virtual
// desktop that stays on top, never takes input or focus, and is shaped by a
// mask to the tiled text so the desktop shows through everywhere else. It is
// part of the captured picture on purpose: the technician sees it too.
class NRWatermarkWindow : public QRasterWindow
{
    Q_OBJECT

public:
    explicit NRWatermarkWindow(const QString &text);

    QString text() const { return m_text; }

    static constexpr int kTileStep = 260;
    static constexpr qreal kOpacity = 110.0 / 255.0;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont watermarkFont() const;
    // Calls draw(x, y) for every top-left corner of the tiled text.
    template<typename F>
    void forEachTile(const QSize &size, F &&draw) const;
    void updateMask();

    QString m_text;
};

} // namespace Norvik::Agent
