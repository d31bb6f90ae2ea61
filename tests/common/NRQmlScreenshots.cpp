/*
 * Saves pictures of a window or item in dark and light mode, each in Korean and English. It
 * switches the theme and language singletons, waits for the controls to settle, then grabs the
 * window and crops the picture to the item. When NR_SCREENSHOTS is unset or zero, it only checks
 * that the target can be grabbed and returns the paths it would have written. After a full pass it
 * restores the earlier mode and language.
 */
#include "NRQmlScreenshots.h"

#include "Norvik/Ui/NRI18nManager.h"
#include "Norvik/Ui/NRThemeManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

using Norvik::Ui::NRI18nManager;
using Norvik::Ui::NRThemeManager;

namespace {

// Colour changes of the controls are animated over 200 ms.
constexpr int kSettleMs = 350;

// Runs a local event loop rather than sleeping, so that animations, language rebinding and
// rendering keep going during the wait.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
    loop.exec();
}

QImage grab(QObject *target)
{
    if (auto *window = qobject_cast<QQuickWindow *>(target))
        return window->grabWindow();
    auto *item = qobject_cast<QQuickItem *>(target);
    if (!item || !item->window())
        return {};
    // Grabs the whole window and crops it, converting the item's scene rectangle from logical
    // pixels to image pixels. Example: an item at (10, 20) of size 100x50 with ratio 2 gives the
    // area (20, 40, 200, 100).
    const QImage whole = item->window()->grabWindow();
    const qreal ratio = whole.devicePixelRatio();
    const QRectF scene = item->mapRectToScene(item->boundingRect());
    const QRect area(qRound(scene.x() * ratio), qRound(scene.y() * ratio), qRound(scene.width() * ratio),
                     qRound(scene.height() * ratio));
    // Clips the area to the picture so that an item reaching past the window's edge is cut at that
    // edge.
    return whole.copy(area.intersected(whole.rect()));
}

} // namespace

QString NRQmlScreenshots::folder()
{
    // NR_BINARY_DIR is a compile definition; the adjacent string literals join into a single path.
    return QStringLiteral(NR_BINARY_DIR "/screenshots");
}

bool NRQmlScreenshots::enabled()
{
    // Any non-zero integer enables saving. Unset or non-numeric values read as 0.
    return qEnvironmentVariableIntValue("NR_SCREENSHOTS") != 0;
}

QStringList NRQmlScreenshots::saveAll(QObject *target, const QString &name)
{
    // The target may be destroyed while settle() runs its event loop; the QPointer then becomes
    // null, and the loop checks it before each grab.
    QPointer<QObject> guard(target);
    const QString prefix = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QLatin1Char('_') + name;
    // Example: a runner named tst_login and name "form" in dark Korean give
    // <folder>/tst_login_form_dark_ko.png.
    const auto pathOf = [&prefix](bool dark, const QString &language) {
        return QStringLiteral("%1/%2_%3_%4.png")
            .arg(folder(), prefix, dark ? QStringLiteral("dark") : QStringLiteral("light"), language);
    };
    if (!enabled()) {
        // Four settled pictures take seconds per call: without NR_SCREENSHOTS
        // the target is grabbed once as it stands, so a call still fails for
        // a target that cannot be grabbed, and nothing is written.
        if (grab(guard).isNull())
            return {};
        return {pathOf(true, QStringLiteral("ko")), pathOf(true, QStringLiteral("en")),
                pathOf(false, QStringLiteral("ko")), pathOf(false, QStringLiteral("en"))};
    }
    NRThemeManager *theme = NRThemeManager::instance();
    NRI18nManager *i18n = NRI18nManager::instance();
    const bool wasDark = theme->darkMode();
    const QString wasLanguage = i18n->language();
    QDir().mkpath(folder());

    QStringList written;
    // The order is dark ko, dark en, light ko, light en, the same order the disabled branch lists.
    for (const bool dark : {true, false}) {
        for (const QString &language : {QStringLiteral("ko"), QStringLiteral("en")}) {
            theme->setDarkMode(dark);
            i18n->switchLanguage(language);
            settle();
            // A target destroyed or no longer grabbable mid-pass returns only the paths saved so
            // far.
            if (!guard)
                return written;
            const QImage image = grab(guard);
            if (image.isNull())
                return written;
            const QString path = pathOf(dark, language);
            // A failed save leaves its path out of the list but the pass goes on.
            if (image.save(path))
                written.append(path);
        }
    }
    // Restoring and settling once more lets the next test start with the look it had before.
    theme->setDarkMode(wasDark);
    i18n->switchLanguage(wasLanguage);
    settle();
    return written;
}
