// A window for the far side of a VNC test: fills the screen of the display it
// runs on and prints every key and mouse button it receives, one line each:
//   K P|R <Qt key hex> <X keysym hex> <modifiers hex> <text as UTF-16 hex units or ->
//   M P|R <button> <x> <y>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

#include <cstdio>

namespace {

class ProbeWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), QColor(0x20, 0x40, 0x60));
    }
    void keyPressEvent(QKeyEvent *e) override { key('P', e); }
    void keyReleaseEvent(QKeyEvent *e) override { key('R', e); }
    void mousePressEvent(QMouseEvent *e) override { mouse('P', e); }
    void mouseReleaseEvent(QMouseEvent *e) override { mouse('R', e); }

private:
    static void key(char kind, QKeyEvent *e)
    {
        QByteArray text;
        for (QChar c : e->text())
            text += QByteArray::number(c.unicode(), 16) + ',';
        std::printf("K %c %x %x %x %s\n", kind, unsigned(e->key()), unsigned(e->nativeVirtualKey()),
                    unsigned(e->modifiers()), text.isEmpty() ? "-" : text.constData());
        std::fflush(stdout);
    }
    static void mouse(char kind, QMouseEvent *e)
    {
        const QPoint at = e->globalPosition().toPoint();
        std::printf("M %c %d %d %d\n", kind, int(e->button()), at.x(), at.y());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    ProbeWindow window;
    window.setFlags(Qt::FramelessWindowHint);
    window.setGeometry(app.primaryScreen()->geometry());
    window.show();
    window.requestActivate();
    QObject::connect(&window, &QWindow::activeChanged, &window, [&window] {
        if (window.isActive()) {
            std::printf("READY\n");
            std::fflush(stdout);
        }
    });
    return app.exec();
}
