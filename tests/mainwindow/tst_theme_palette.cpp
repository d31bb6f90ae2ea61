// The application palette follows the theme: every role the screens' controls
// read takes its token in dark and in light mode, and a window that exists
// already (a session window, a dialog of its own) changes with a toggle.

#include "App/NRThemePalette.h"
#include "Norvik/Ui/NRThemeManager.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using Norvik::Tessel::NRThemePalette;
using Norvik::Ui::NRThemeManager;

class TestThemePalette : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
        m_theme = NRThemeManager::instance();
        m_theme->setDarkMode(true);
        NRThemePalette::follow(m_theme);
    }

    void rolesFollowTheMode_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("token");
        const QList<QPair<QPalette::ColorRole, QString>> table{
            {QPalette::Window, QStringLiteral("surface")},
            {QPalette::WindowText, QStringLiteral("textPrimary")},
            {QPalette::Base, QStringLiteral("surfaceElevated")},
            {QPalette::Text, QStringLiteral("textPrimary")},
            {QPalette::PlaceholderText, QStringLiteral("textMuted")},
            {QPalette::Button, QStringLiteral("surface")},
            {QPalette::ButtonText, QStringLiteral("textPrimary")},
            {QPalette::Highlight, QStringLiteral("norvikRed")},
            {QPalette::Mid, QStringLiteral("border")},
            {QPalette::Dark, QStringLiteral("pageBg")},
            {QPalette::ToolTipBase, QStringLiteral("surfaceHover")},
            {QPalette::ToolTipText, QStringLiteral("textPrimary")},
        };
        for (const bool dark : {true, false}) {
            for (const auto &[role, token] : table)
                QTest::addRow("%s %s %d", dark ? "dark" : "light", qPrintable(token), int(role))
                    << dark << int(role) << token;
        }
    }

    void rolesFollowTheMode()
    {
        QFETCH(bool, dark);
        QFETCH(int, role);
        QFETCH(QString, token);
        m_theme->setDarkMode(dark);
        const QColor expected = m_theme->color(token);
        QVERIFY(expected.isValid());
        QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::ColorRole(role)), expected);
        QCOMPARE(QApplication::palette().color(QPalette::Inactive, QPalette::ColorRole(role)), expected);
        QCOMPARE(QApplication::palette().color(QPalette::HighlightedText), QColor(Qt::white));
        m_theme->setDarkMode(true);
    }

    // A field of a window that was open before the switch: dark text on a
    // light fill afterwards, not the dark mode's light text on a light fill.
    void openWindowFollowsAToggle()
    {
        m_theme->setDarkMode(true);
        QLineEdit field;
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QCOMPARE(field.palette().color(QPalette::Base), m_theme->surfaceElevated());
        m_theme->toggleTheme();
        QTRY_COMPARE(field.palette().color(QPalette::Base), m_theme->surfaceElevated());
        QCOMPARE(field.palette().color(QPalette::Text), QColor(QStringLiteral("#18181b")));
        QVERIFY(field.palette().color(QPalette::Text) != field.palette().color(QPalette::Base));
        m_theme->setDarkMode(true);
        QTRY_COMPARE(field.palette().color(QPalette::Text), QColor(QStringLiteral("#fafafa")));
    }

private:
    NRThemeManager *m_theme = nullptr;
};

QTEST_MAIN(TestThemePalette)
#include "tst_theme_palette.moc"
