// A drag source of the session-window tests, standing for a file manager:
// a small window that, once shown, presses the pointer on itself through
// XTest, starts a drag of the given URLs (text/uri-list over XDND) and moves
// the pointer in steps to the target point, where it lets go once the target
// has taken the drag (or, failing that, after a bounded number of nudges).
//
//   nr_drop_source <window x> <window y> <target x> <target y> <url>...
//
// Prints "drop copied" when the target took the drop as a copy, "drop
// refused" otherwise, and then stays: the target reads the dropped data from
// this program after the drop, so it must not leave until it is ended (or a
// minute has passed). Exits 2 on bad arguments or without XTest.

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <QUrl>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>

namespace {

class Source : public QRasterWindow
{
public:
    Source(Display *display, QPoint target, QList<QUrl> urls)
        : m_display(display)
        , m_target(target)
        , m_urls(std::move(urls))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(0x2060a0)); }

    void exposeEvent(QExposeEvent *event) override
    {
        QRasterWindow::exposeEvent(event);
        if (!isExposed() || m_pressed)
            return;
        m_pressed = true;
        const QPoint centre = geometry().center();
        move(centre);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XFlush(m_display);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (m_dragging || event->button() != Qt::LeftButton)
            return;
        m_dragging = true;
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setUrls(m_urls);
        drag->setMimeData(mime);
        QObject::connect(drag, &QDrag::actionChanged, drag, [this](Qt::DropAction action) {
            m_accepted = action == Qt::CopyAction;
        });
        const QPoint from = geometry().center();
        auto *steps = new QTimer(this);
        int step = 0;
        // Steps along the line, then small nudges over the target until it
        // has answered that it takes the drag; the release comes after that.
        QObject::connect(steps, &QTimer::timeout, this, [this, steps, from, step]() mutable {
            constexpr int kSteps = 16;
            constexpr int kMaxNudges = 200;
            ++step;
            if (step <= kSteps) {
                move(from + (m_target - from) * step / kSteps);
                return;
            }
            if (!m_accepted && step < kSteps + kMaxNudges) {
                move(m_target + QPoint(step % 2, 0));
                return;
            }
            steps->stop();
            XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
            XFlush(m_display);
        });
        steps->start(30);
        const Qt::DropAction result = drag->exec(Qt::CopyAction);
        std::printf("drop %s\n", result == Qt::CopyAction ? "copied" : "refused");
        std::fflush(stdout);
        QTimer::singleShot(60000, qApp, &QCoreApplication::quit);
    }

private:
    void move(QPoint global)
    {
        XTestFakeMotionEvent(m_display, -1, global.x(), global.y(), CurrentTime);
        XFlush(m_display);
    }

    Display *m_display;
    QPoint m_target;
    QList<QUrl> m_urls;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_accepted = false;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return 2;
    QList<QUrl> urls;
    for (int i = 5; i < args.size(); ++i)
        urls.append(QUrl(args.at(i)));
    Display *display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor))
        return 2;
    Source source(display, QPoint(args.at(3).toInt(), args.at(4).toInt()), urls);
    source.setFlags(Qt::Window | Qt::FramelessWindowHint);
    source.setGeometry(args.at(1).toInt(), args.at(2).toInt(), 80, 80);
    source.show();
    const int rc = app.exec();
    XCloseDisplay(display);
    return rc;
}
