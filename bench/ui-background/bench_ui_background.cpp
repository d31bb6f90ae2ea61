// Processor time of the animated background, on a private 1920x1080 Xvfb:
// process CPU seconds per second for a 1920x1080 window with the background
// at "full" and at "high", against a bare QPainter loop that draws the same
// picture into a QImage 30 times a second, in the same run. Then the same
// window after its idle stop against one with intensity "none".
// Goals: background <= 2x the bare loop; idle within 5 % of "none".
// NR_BENCH_SECONDS (default 10) sets the length of each measurement.

#include "NRBenchProcess.h"
#include "NRBenchXvfb.h"

#include "Norvik/Ui/NRThemeManager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

int benchSeconds()
{
    const int s = qEnvironmentVariableIntValue("NR_BENCH_SECONDS");
    return s > 0 ? s : 10;
}

// CPU seconds of this process per wall second over the given time, with the
// event loop running.
double cpuPerSecond(int seconds)
{
    QTest::qWait(1000); // settle
    const double cpu0 = processCpuSeconds(getpid());
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000);
    return (processCpuSeconds(getpid()) - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
}

// The window with the background, as the program's windows place it.
std::unique_ptr<QQuickWindow> backgroundWindow(QQmlEngine &engine, const QString &intensity, int idleAfterMs)
{
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport Norvik.Ui\n"
                                     "Window { width: %1; height: %2; visible: true; color: NRThemeManager.pageBg\n"
                                     "  NRCircuitRelayBg { objectName: \"bg\"; anchors.fill: parent;"
                                     " intensity: \"%3\"; idleAfterMs: %4 } }")
                          .arg(kW)
                          .arg(kH)
                          .arg(intensity)
                          .arg(idleAfterMs)
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return nullptr;
    }
    window->setGeometry(0, 0, kW, kH);
    window->requestActivate();
    QTest::qWaitForWindowActive(window.get(), 5000);
    return window;
}

// The same picture as the background's, drawn bare with QPainter.
struct BarePicture
{
    struct Node
    {
        double xr, yr, r;
        int icon; // 0 relay, 1 PC, 2 console
        bool fullOnly;
    };
    struct Packet
    {
        int path;
        double progress, speed;
    };
    struct Particle
    {
        double x, y, vx, vy, size, phase;
    };

    bool full;
    std::vector<Node> nodes{{0.50, 0.45, 14, 0, false}, {0.08, 0.25, 12, 1, false}, {0.06, 0.55, 12, 1, false},
                            {0.10, 0.80, 12, 1, false}, {0.18, 0.10, 12, 1, true},  {0.92, 0.25, 12, 2, false},
                            {0.94, 0.55, 12, 2, false}, {0.90, 0.80, 12, 2, false}, {0.82, 0.10, 12, 2, true}};
    std::vector<std::pair<int, int>> links;
    std::vector<Packet> packets;
    std::vector<Particle> particles;
    double time = 0;
    QColor red{0xD8, 0x24, 0x2F};

    explicit BarePicture(bool fullIntensity)
        : full(fullIntensity)
    {
        const int pairs[][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}, {4, 0}, {0, 4},
                                {0, 5}, {5, 0}, {0, 6}, {6, 0}, {0, 7}, {7, 0}, {0, 8}, {8, 0}};
        for (const auto &p : pairs) {
            if (full || (!nodes[p[0]].fullOnly && !nodes[p[1]].fullOnly))
                links.emplace_back(p[0], p[1]);
        }
        auto *rng = QRandomGenerator::global();
        const int packetCount = full ? 16 : 10;
        const double speed = full ? 1.4 : 1.0;
        for (int i = 0; i < packetCount; ++i)
            packets.push_back({i % int(links.size()), rng->generateDouble(), speed * (0.7 + rng->generateDouble() * 0.6)});
        for (int i = 0; i < (full ? 30 : 20); ++i)
            particles.push_back({rng->generateDouble() * kW, rng->generateDouble() * kH, (rng->generateDouble() - 0.5) * 0.15,
                                 (rng->generateDouble() - 0.5) * 0.15, 1 + rng->generateDouble(),
                                 rng->generateDouble() * 2 * M_PI});
    }

    static QColor alpha(QColor c, double a)
    {
        c.setAlphaF(float(a));
        return c;
    }
    void glow(QPainter &p, QPointF at, double radius, double a)
    {
        QRadialGradient g(at, radius);
        g.setColorAt(0, alpha(red, a));
        g.setColorAt(1, alpha(red, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(at, radius, radius);
    }

    void paint(QImage &image)
    {
        time += 0.033;
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath grid;
        for (int x = 0; x <= kW; x += 40) {
            grid.moveTo(x, 0);
            grid.lineTo(x, kH);
        }
        for (int y = 0; y <= kH; y += 40) {
            grid.moveTo(0, y);
            grid.lineTo(kW, y);
        }
        p.setPen(QPen(QColor::fromRgbF(0.247f, 0.247f, 0.275f, 0.12f), 0.5));
        p.drawPath(grid);
        for (int x = 0; x <= kW; x += 40) {
            for (int y = 0; y <= kH; y += 40)
                p.fillRect(QRectF(x - 0.5, y - 0.5, 1, 1), QColor::fromRgbF(0.247f, 0.247f, 0.275f, 0.25f));
        }
        std::vector<QPointF> pos(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            pos[i] = QPointF(nodes[i].xr * kW, nodes[i].yr * kH);
        std::vector<std::array<QPointF, 4>> curves;
        for (const auto &[a, b] : links) {
            const QPointF A = pos[a], B = pos[b], M = (A + B) / 2;
            curves.push_back({A, QPointF(A.x() + (M.x() - A.x()) * 0.6, A.y() + (M.y() - A.y()) * 0.3),
                              QPointF(M.x() + (B.x() - M.x()) * 0.4, M.y() + (B.y() - M.y()) * 0.7), B});
        }
        QPen linkPen(alpha(red, 0.08), 1);
        linkPen.setDashPattern({8, 12});
        p.setBrush(Qt::NoBrush);
        p.setPen(linkPen);
        for (const auto &c : curves) {
            QPainterPath path(c[0]);
            path.cubicTo(c[1], c[2], c[3]);
            p.drawPath(path);
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].fullOnly && !full)
                continue;
            const double g = 0.2 + 0.05 * std::sin(2 * time + 10 * nodes[i].xr);
            glow(p, pos[i], 2.5 * nodes[i].r, g * 0.3);
            p.setBrush(QColor::fromRgbF(0.094f, 0.094f, 0.106f, 0.8f));
            p.setPen(QPen(alpha(red, g), 1.5));
            p.drawEllipse(pos[i], nodes[i].r, nodes[i].r);
            const QColor ink = QColor::fromRgbF(1, 1, 1, 0.5f);
            const double x = pos[i].x(), y = pos[i].y();
            if (nodes[i].icon == 0) {
                for (int k = 0; k < 3; ++k)
                    p.fillRect(QRectF(x - 5, y - 5 + 4 * k, 10, 3), ink);
            } else if (nodes[i].icon == 1) {
                p.fillRect(QRectF(x - 5, y - 4, 10, 7), ink);
                p.fillRect(QRectF(x - 2, y + 3, 4, 2), ink);
            } else {
                p.fillRect(QRectF(x - 6, y - 3, 12, 6), ink);
                p.fillRect(QRectF(x - 7, y + 3, 14, 1.5), ink);
            }
        }
        const auto bezier = [](const std::array<QPointF, 4> &c, double t) {
            const double u = 1 - t;
            return c[0] * (u * u * u) + c[1] * (3 * u * u * t) + c[2] * (3 * u * t * t) + c[3] * (t * t * t);
        };
        for (Packet &packet : packets) {
            packet.progress += packet.speed * 0.005;
            if (packet.progress >= 1) {
                packet.progress = 0;
                packet.path = (packet.path + 1) % int(curves.size());
            }
            const auto &c = curves[packet.path];
            p.setPen(Qt::NoPen);
            for (int i = 1; i <= 5; ++i) {
                const double t = packet.progress - 0.015 * i;
                if (t < 0)
                    break;
                p.setBrush(alpha(red, (1 - i / 6.0) * 0.4));
                p.drawEllipse(bezier(c, t), 1.5, 1.5);
            }
            const QPointF head = bezier(c, packet.progress);
            p.setBrush(red);
            p.drawEllipse(head, 3, 3);
            glow(p, head, 10, 0.5);
        }
        p.setPen(Qt::NoPen);
        for (Particle &a : particles) {
            a.x += a.vx;
            a.y += a.vy;
            a.phase += 0.015;
            p.setBrush(alpha(red, (std::sin(a.phase) * 0.5 + 0.5) * 0.15));
            p.drawEllipse(QPointF(a.x, a.y), a.size, a.size);
        }
    }
};

double bareLoop(bool full, int seconds)
{
    BarePicture picture(full);
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    QTimer timer;
    timer.setInterval(33);
    QObject::connect(&timer, &QTimer::timeout, [&] { picture.paint(image); });
    timer.start();
    return cpuPerSecond(seconds);
}

double backgroundCase(QQmlEngine &engine, const QString &intensity, int seconds)
{
    auto window = backgroundWindow(engine, intensity, 0);
    if (!window)
        return -1;
    return cpuPerSecond(seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QProcess *xvfb = nullptr;
    QByteArray display;
    if (!startBenchXvfb(140, xvfb, display)) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("NRThemeManager"), Norvik::Ui::NRThemeManager::instance());
    const int seconds = benchSeconds();

    std::printf("animated background, 1920x1080, CPU seconds per second, %d s each (Qt Quick backend: %s)\n", seconds,
                qPrintable(QQuickWindow::sceneGraphBackend().isEmpty() ? QStringLiteral("default")
                                                                       : QQuickWindow::sceneGraphBackend()));
    for (const bool full : {true, false}) {
        const QString intensity = full ? QStringLiteral("full") : QStringLiteral("high");
        const double bare = bareLoop(full, seconds);
        const double bg = backgroundCase(engine, intensity, seconds);
        std::printf("  %-4s  background %.3f  bare QPainter loop %.3f  ratio %.2f (goal <= 2.00)\n", qPrintable(intensity),
                    bg, bare, bare > 0 ? bg / bare : 0.0);
    }

    double idle = 0;
    {
        auto window = backgroundWindow(engine, QStringLiteral("full"), 1000);
        QObject *bg = window ? window->findChild<QObject *>(QStringLiteral("bg")) : nullptr;
        if (!bg || !QTest::qWaitFor([bg] { return bg->property("idle").toBool(); }, 10000)) {
            std::fprintf(stderr, "the background did not go idle\n");
            return 1;
        }
        idle = cpuPerSecond(seconds);
    }
    const double none = backgroundCase(engine, QStringLiteral("none"), seconds);
    std::printf("  idle  after the idle stop %.4f  intensity \"none\" %.4f  difference %+.1f %% (goal within 5 %%)\n", idle,
                none, none > 0 ? (idle - none) / none * 100 : 0.0);

    xvfb->terminate();
    xvfb->waitForFinished(5000);
    delete xvfb;
    return 0;
}
