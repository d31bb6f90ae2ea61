// Window fades on real Quick windows under the test's X server: the opacity
// sampled through each 200 ms fade, the close at the end of a fade out and the
// opacity afterwards, for a window that closes and one that refuses to.

#include "Norvik/Ui/NRWindowEffect.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QVariantAnimation>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using Norvik::Ui::NRWindowEffect;

namespace {

// A window that counts close requests and may refuse them, as a window whose
// own close handling says no.
class CloseCountingWindow : public QQuickWindow
{
public:
    bool refuse = false;
    int closeRequests = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            ++closeRequests;
            if (refuse) {
                event->ignore();
                return true;
            }
        }
        return QQuickWindow::event(event);
    }
};

struct Sample
{
    qint64 ms;
    qreal opacity;
};

// Opacity changes with their time, until the spy's window has gone quiet.
QList<Sample> sampleOpacity(QWindow *window, int forMs)
{
    QList<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    const QMetaObject::Connection c = QObject::connect(
        window, &QWindow::opacityChanged, window, [&](qreal value) { samples.append({clock.elapsed(), value}); });
    QTest::qWait(forMs);
    QObject::disconnect(c);
    return samples;
}

bool monotonic(const QList<Sample> &samples, bool rising)
{
    for (qsizetype i = 1; i < samples.size(); ++i) {
        if (rising ? samples[i].opacity < samples[i - 1].opacity : samples[i].opacity > samples[i - 1].opacity)
            return false;
    }
    return true;
}

} // namespace

class TestWindowEffect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void standardValues()
    {
        NRWindowEffect effect;
        QCOMPARE(effect.standardDurationMs(), 200);
        QCOMPARE(effect.easingType(), QStringLiteral("Easing.OutCubic"));
    }

    void notAWindowIsIgnored_data()
    {
        QTest::addColumn<bool>("fadeOut");
        QTest::newRow("in") << false;
        QTest::newRow("out") << true;
    }
    void notAWindowIsIgnored()
    {
        QFETCH(bool, fadeOut);
        NRWindowEffect effect;
        QObject plain;
        QWindow rasterWindow; // a window, but not a Quick one
        rasterWindow.setOpacity(0.5);
        for (QObject *target : {static_cast<QObject *>(nullptr), &plain, static_cast<QObject *>(&rasterWindow)}) {
            if (fadeOut)
                effect.animateOut(target);
            else
                effect.animateIn(target);
        }
        QTest::qWait(300);
        QCOMPARE(rasterWindow.opacity(), 0.5);
        QVERIFY(plain.children().isEmpty());
        QVERIFY(rasterWindow.findChildren<QAbstractAnimation *>().isEmpty());
    }

    void fadeIn()
    {
        NRWindowEffect effect;
        CloseCountingWindow window;
        window.resize(200, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        effect.animateIn(&window);
        const auto *animation = window.findChild<QVariantAnimation *>();
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 200);
        QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutCubic);
        // Invisible at once, before the first frame of the fade.
        QCOMPARE(window.opacity(), 0.0);
        const QList<Sample> samples = sampleOpacity(&window, 400);
        QVERIFY2(samples.size() >= 3, "the fade runs in steps");
        QVERIFY(monotonic(samples, true));
        QCOMPARE(samples.last().opacity, 1.0);
        // The animation goes away with its end.
        QTRY_VERIFY(window.findChildren<QAbstractAnimation *>().isEmpty());
        QCOMPARE(window.closeRequests, 0);
        QVERIFY(window.isVisible());
    }

    // The close comes at the end of the fade; the opacity is 1 again right
    // after it, whether the window closed or refused.
    void fadeOutThenClose_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("closes") << false;
        QTest::newRow("refuses") << true;
    }
    void fadeOutThenClose()
    {
        QFETCH(bool, refuse);
        // Declared before the window, whose last signals still reach them.
        QList<qreal> atClose;
        QList<Sample> steps;
        bool openThroughout = true;
        NRWindowEffect effect;
        CloseCountingWindow window;
        window.refuse = refuse;
        window.resize(200, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        connect(&window, &QWindow::visibleChanged, &window, [&] { atClose.append(window.opacity()); });
        // Every step of the fade before the close: still open, not yet closed.
        connect(&window, &QWindow::opacityChanged, &window, [&](qreal value) {
            if (window.closeRequests == 0) {
                steps.append({0, value});
                openThroughout = openThroughout && window.isVisible();
            }
        });

        effect.animateOut(&window);
        const auto *animation = window.findChild<QVariantAnimation *>();
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 200);
        QCOMPARE(animation->easingCurve().type(), QEasingCurve::InCubic);
        QTRY_COMPARE(window.closeRequests, 1);
        QVERIFY2(steps.size() >= 3, "the fade runs in steps before the close");
        QVERIFY(monotonic(steps, false));
        QVERIFY(openThroughout);
        QCOMPARE(steps.last().opacity, 0.0);
        QCOMPARE(window.opacity(), 1.0);
        QCOMPARE(window.isVisible(), refuse);
        if (!refuse) {
            // Hidden while still at the fade's end: nothing flashes back.
            QCOMPARE(atClose, QList<qreal>{0.0});
            // Shown again later, as the tray or a second launch does: opaque.
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.opacity(), 1.0);
        }
    }

    void twoFadeOutsCloseTwice()
    {
        NRWindowEffect effect;
        CloseCountingWindow window;
        window.refuse = true;
        window.resize(200, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        effect.animateOut(&window);
        effect.animateOut(&window);
        QCOMPARE(window.findChildren<QAbstractAnimation *>().size(), 2);
        QTRY_COMPARE(window.closeRequests, 2);
        QCOMPARE(window.opacity(), 1.0);
        QTRY_VERIFY(window.findChildren<QAbstractAnimation *>().isEmpty());
    }

    // Shown again while it fades out (the program gives it its opacity back,
    // as it does when it shows the window): the fade stops and no close comes.
    void shownAgainDuringFadeOut()
    {
        NRWindowEffect effect;
        CloseCountingWindow window;
        window.resize(200, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        effect.animateOut(&window);
        QTRY_VERIFY(window.opacity() < 1.0);
        window.setOpacity(1.0);
        window.show();
        QTRY_VERIFY(window.findChildren<QAbstractAnimation *>().isEmpty());
        QCOMPARE(window.closeRequests, 0);
        QVERIFY(window.isVisible());
        QCOMPARE(window.opacity(), 1.0);
    }

    // The animation belongs to the window: a window deleted mid-fade takes it along.
    void windowGoneMidFade()
    {
        NRWindowEffect effect;
        auto *window = new CloseCountingWindow;
        window->resize(200, 120);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        effect.animateOut(window);
        QTest::qWait(50);
        delete window;
        QTest::qWait(300);
    }
};

QTEST_MAIN(TestWindowEffect)
#include "tst_window_effect.moc"
