// The person's screen on a receiving PC in the end-to-end tests: a window over
// the whole screen that paints a known pattern and reports, one line each on
// standard output, the keys and mouse buttons that reach it:
//
//   ready <width> <height>
//   key <Qt key> <text as hex>
//   click <x> <y> <Qt button>
//   block <n>              (the block was recoloured for the n-th key press)
//
// The pattern: four quadrants of distinct colours (kQuadrantColours) and a
// block (kBlock) that takes the next colour of kBlockColours at every key
// press, so a technician can see its press arrive. Commands on standard input:
// "animate on" changes a stripe of the screen 20 times a second (picture
// traffic on demand), "animate off" stops it; "front off" leaves the other
// windows where they are (the person works in the program's own windows),
// "front on" brings the pattern back to the front and keeps it there; "lower"
// (after "front off") puts it under every other window.

#include "e2e_pattern.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PatternWindow : public QWidget
{
public:
    PatternWindow()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::BlankCursor);
        m_animation.setInterval(50);
        QObject::connect(&m_animation, &QTimer::timeout, this, [this] {
            ++m_stripeStep;
            update(NRE2ePattern::kStripe);
        });
        // Without a window manager the newest window is on top and takes the
        // focus; the program's own windows may appear later, so the pattern
        // comes back to the front and keeps the keyboard.
        m_front.setInterval(300);
        QObject::connect(&m_front, &QTimer::timeout, this, [this] {
            raise();
            if (!isActiveWindow())
                activateWindow();
        });
        m_front.start();
    }

    void keepInFront(bool on)
    {
        if (on)
            m_front.start();
        else
            m_front.stop();
    }

    void setAnimated(bool on)
    {
        if (on)
            m_animation.start();
        else
            m_animation.stop();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_shown) {
            m_shown = true;
            QTimer::singleShot(0, this, [this] {
                report("ready " + QByteArray::number(width()) + ' ' + QByteArray::number(height()));
            });
        }
        QPainter p(this);
        const int w = width() / 2;
        const int h = height() / 2;
        p.fillRect(0, 0, w, h, NRE2ePattern::quadrant(0));
        p.fillRect(w, 0, width() - w, h, NRE2ePattern::quadrant(1));
        p.fillRect(0, h, w, height() - h, NRE2ePattern::quadrant(2));
        p.fillRect(w, h, width() - w, height() - h, NRE2ePattern::quadrant(3));
        p.fillRect(NRE2ePattern::kBlock, NRE2ePattern::blockColour(m_presses));
        if (m_animation.isActive() || m_stripeStep > 0) {
            // Fine lines in shifting colours: every tick changes the whole
            // stripe, and no picture of it compresses to little.
            const QRect s = NRE2ePattern::kStripe;
            for (int x = s.left(); x <= s.right(); ++x) {
                const int hue = (x * 37 + (x % 3) * 120 + m_stripeStep * 23) % 360;
                p.fillRect(x, s.top(), 1, s.height(), QColor::fromHsv(hue, 220, (x + m_stripeStep) % 2 ? 240 : 90));
            }
        }
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        report("key " + QByteArray::number(e->key()) + ' ' + (e->text().isEmpty() ? QByteArray("-") : e->text().toUtf8().toHex()));
        if (e->isAutoRepeat())
            return;
        ++m_presses;
        // Painted at once: the time to the picture is the receiver's, not this window's.
        repaint(NRE2ePattern::kBlock);
        report("block " + QByteArray::number(m_presses));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        const QPoint at = e->globalPosition().toPoint();
        report("click " + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + ' ' + QByteArray::number(int(e->button())));
    }

private:
    QTimer m_animation;
    QTimer m_front;
    bool m_shown = false;
    int m_presses = 0;
    int m_stripeStep = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    PatternWindow window;
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
    window.raise();
    window.activateWindow();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The test went away: so does its window.
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, int(n));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "animate on")
                window.setAnimated(true);
            else if (line == "animate off")
                window.setAnimated(false);
            else if (line == "front on")
                window.keepInFront(true);
            else if (line == "front off")
                window.keepInFront(false);
            else if (line == "lower")
                window.lower();
        }
    });
    return app.exec();
}
