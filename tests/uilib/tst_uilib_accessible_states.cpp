// Whether a control takes input, as a screen reader (and the UI driver) hears
// it on the accessibility bus: a scene of this test's own, set up as the
// program sets up its module, read through the UI driver while the scene
// changes under it.

#include "NRUiDriver.h"
#include "Norvik/Ui/NRUiModule.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {

const QString kButton = QStringLiteral("push button");

// A prompt's buttons as the program's prompts make them: a rectangle that
// arms later, its mouse area the accessible button; a button that is always
// ready; a field inside a form that is switched off as a whole; and a plain
// rectangle that declares nothing for the bus.
const QByteArray kScene = R"(
import QtQuick
Window {
    title: "States"
    width: 400; height: 300; visible: true
    property bool armed: false
    property bool formOn: true
    Rectangle {
        objectName: "approve"
        width: 180; height: 40; color: "green"
        enabled: armed
        MouseArea { anchors.fill: parent; Accessible.role: Accessible.Button; Accessible.name: "Approve" }
    }
    Rectangle {
        y: 60; width: 180; height: 40; color: "grey"
        MouseArea { anchors.fill: parent; Accessible.role: Accessible.Button; Accessible.name: "Reject" }
    }
    Item {
        y: 120; width: 300; height: 100
        enabled: formOn
        Item {
            width: 300; height: 100
            TextInput { width: 200; height: 30; Accessible.role: Accessible.EditableText; Accessible.name: "Note" }
        }
    }
    Rectangle { objectName: "plain"; y: 240; width: 10; height: 10 }
}
)";

} // namespace

class TestUiLibAccessibleStates : public QObject
{
    Q_OBJECT

private:
    bool enabled(const QString &role, const QString &name)
    {
        return m_driver.find(role, name, 20000).value(QStringLiteral("enabled")).toBool();
    }
    bool found(const QString &role, const QString &name)
    {
        return !m_driver.find(role, name, 20000).isEmpty();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // As the program does before it loads its first scene.
        Norvik::Ui::registerUiModule();
        QQmlComponent component(&m_engine);
        component.setData(kScene, QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("States.qml"))));
        QTRY_VERIFY(!component.isLoading());
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(QCoreApplication::applicationName()));
        NR_DRIVE(found(kButton, QStringLiteral("Approve")));
    }

    void cleanupTestCase() { m_window.reset(); }

    // A control is heard as not taking input while it or a parent is
    // switched off, and as taking it again once they are on.
    void followsTheControlAndItsParents()
    {
        NR_DRIVE(found(kButton, QStringLiteral("Approve")));
        QVERIFY(!enabled(kButton, QStringLiteral("Approve")));
        QVERIFY(enabled(kButton, QStringLiteral("Reject")));
        QVERIFY(enabled(QStringLiteral("text"), QStringLiteral("Note")));

        m_window->setProperty("armed", true);
        QTRY_VERIFY_WITH_TIMEOUT(enabled(kButton, QStringLiteral("Approve")), 20000);

        m_window->setProperty("formOn", false);
        QTRY_VERIFY_WITH_TIMEOUT(!enabled(QStringLiteral("text"), QStringLiteral("Note")), 20000);
        QVERIFY(enabled(kButton, QStringLiteral("Approve")));

        m_window->setProperty("armed", false);
        m_window->setProperty("formOn", true);
        QTRY_VERIFY_WITH_TIMEOUT(!enabled(kButton, QStringLiteral("Approve")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(enabled(QStringLiteral("text"), QStringLiteral("Note")), 20000);
    }

    // Items that declare nothing stay off the bus, as Qt Quick leaves them:
    // below the window only the three controls, the parents that declare
    // nothing passed over.
    void undeclaredItemsStayOff()
    {
        const QString tree = m_driver.tree();
        const QStringList lines = tree.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList controls;
        for (const QString &line : lines) {
            if (line.startsWith(QStringLiteral("    ")))
                controls.append(line.trimmed());
        }
        QCOMPARE(controls, (QStringList{QStringLiteral("push button 'Approve'"), QStringLiteral("push button 'Reject'"),
                                        QStringLiteral("text 'Note'")}));
    }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    NRUiDriver m_driver;
};

QTEST_MAIN(TestUiLibAccessibleStates)
#include "tst_uilib_accessible_states.moc"
