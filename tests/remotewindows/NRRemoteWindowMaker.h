#pragma once

// Makes the remote-protocol windows as the program's launchers do: a one-line
// component that imports "Norvik.Tessel" and names the type, created with
// initial properties on an engine that the program's publication function has
// set up, taken into C++ ownership and deleted once it has emitted `closing`.
// Any warning of the engine is kept, and a test fails on it.
#include "App/NRQmlPublication.h"
#include "NRQmlScreenshots.h"

#include "Norvik/Ui/NRBundledFonts.h"
#include "Norvik/Ui/NRI18nManager.h"
#include "Norvik/Ui/NRThemeManager.h"

#include <QColor>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

class NRRemoteWindowMaker
{
public:
    void setUp()
    {
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        Norvik::Ui::registerBundledFonts(Norvik::Ui::NRThemeManager::instance()->fontFamily());
        Norvik::Tessel::publishToQml(&engine, {});
        // Expected texts are the English ones; the screenshots switch.
        Norvik::Ui::NRI18nManager::instance()->switchLanguage(QStringLiteral("en"));
        QObject::connect(&engine, &QQmlEngine::warnings, &engine, [this](const QList<QQmlError> &list) {
            for (const QQmlError &w : list)
                warnings.append(w.toString());
        });
    }

    // The window of `type`, hidden, connecting already; null with the
    // component's errors in `warnings` when it cannot be made.
    QQuickWindow *create(const QString &type, const QVariantMap &properties)
    {
        QQmlComponent component(&engine);
        component.setData("import Norvik.Tessel\n" + type.toUtf8() + " {}\n", QUrl());
        QObject *object = component.createWithInitialProperties(properties);
        if (!object) {
            for (const QQmlError &e : component.errors())
                warnings.append(e.toString());
            return nullptr;
        }
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window) {
            delete object;
            return nullptr;
        }
        // QQuickCloseEvent is not public: the signal by its signature.
        QObject::connect(window, SIGNAL(closing(QQuickCloseEvent *)), window, SLOT(deleteLater()));
        return window;
    }

    // Shown, laid out and the active window (so that its shortcuts work).
    static bool showActive(QQuickWindow *window)
    {
        window->show();
        window->raise();
        window->requestActivate();
        return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
    }

    static QObject *child(QObject *root, const char *name)
    {
        return root->findChild<QObject *>(QString::fromLatin1(name));
    }
    static QQuickItem *item(QObject *root, const char *name)
    {
        return qobject_cast<QQuickItem *>(child(root, name));
    }
    static QVariant read(QObject *root, const char *name, const char *property)
    {
        QObject *o = child(root, name);
        return o ? o->property(property) : QVariant();
    }

    // Clicks the centre of an item of a shown window, once laid out.
    static bool click(QQuickWindow *window, QQuickItem *target)
    {
        if (!window || !target)
            return false;
        if (!QTest::qWaitFor([&] { return target->width() > 0 && target->isVisible(); }, 5000))
            return false;
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    // Types Latin-1 text into the focused item of a window, key by key.
    static void type(QWindow *window, const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }

    static QColor theme(const char *token)
    {
        return Norvik::Ui::NRThemeManager::instance()->property(token).value<QColor>();
    }

    static QString testFolder() { return qEnvironmentVariable("NORVIK_TEST_TMP", QDir::tempPath()); }

    QQmlEngine engine;
    QStringList warnings;
    NRQmlScreenshots screenshots;
};

// The window manager of the full-screen switches; started once per test run.
class NRWindowManager
{
public:
    ~NRWindowManager()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    bool start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return false;
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_process.waitForStarted())
            return false;
        return QTest::qWaitFor([] {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            xprop.waitForFinished(5000);
            return xprop.readAllStandardOutput().contains("window id #");
        }, 20000);
    }

private:
    QProcess m_process;
};
