// The theme: the token table in both modes, the mode's rules and signal, and
// the mode kept in theme.ini from one process to the next (fresh processes of
// this program, each on a configuration folder of the test's choosing).

#include "Norvik/Ui/NRThemeManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using Norvik::Ui::NRThemeManager;

namespace {

// Called in the parent and in every child, so themeFilePath() is computed from the same names in
// both.
void setNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
}

// Child: "report" or "toggle"; prints what it sees.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    setNames();
    NRThemeManager *theme = NRThemeManager::instance();
    // argv[2] is present because main only enters this function with at least three arguments.
    if (qstrcmp(argv[2], "toggle") == 0)
        theme->toggleTheme();
    // The folder is reported apart from the file, so a start that creates the folder but writes no
    // file can be told apart from one that writes the file.
    const QFileInfo file(NRThemeManager::themeFilePath());
    std::printf("dark=%d folder=%d file=%d\n", theme->darkMode() ? 1 : 0, file.absoluteDir().exists() ? 1 : 0,
                file.exists() ? 1 : 0);
    return 0;
}

// Where a child process with XDG_CONFIG_HOME=`configHome` keeps the file.
QString themeFileUnder(const QString &configHome)
{
    return configHome + QStringLiteral("/Norvik/Norvik Tessel/Norvik/Tessel/theme.ini");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

} // namespace

class TestThemeManager : public QObject
{
    Q_OBJECT

    QString runChildWith(const QString &configHome, const char *action)
    {
        // Returns the child's one output line, or "child failed:" followed by its standard error,
        // so the caller's QCOMPARE prints the reason.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--theme-child"), QString::fromLatin1(action)});
        if (!child.waitForFinished(60000) || child.exitCode() != 0)
            return QStringLiteral("child failed: ") + QString::fromLocal8Bit(child.readAllStandardError());
        return QString::fromLatin1(child.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        setNames();
        // Done before anything calls instance(), so the singleton starts with no stored mode,
        // which is dark.
        QFile::remove(NRThemeManager::themeFilePath());
    }

    void tokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("light");
        const auto hex = [](const char *text) { return QColor(QLatin1String(text)); };
        // norvikRed at alpha 20 of 255. Like the two red tokens, it is the same in both modes.
        QColor highlight(0xD8, 0x24, 0x2F, 20);
        QTest::newRow("norvikRed") << "norvikRed" << hex("#D8242F") << hex("#D8242F");
        QTest::newRow("norvikRedLight") << "norvikRedLight" << hex("#E8333E") << hex("#E8333E");
        QTest::newRow("navHighlightBg") << "navHighlightBg" << highlight << highlight;
        QTest::newRow("pageBg") << "pageBg" << hex("#09090B") << hex("#F4F4F5");
        QTest::newRow("surface") << "surface" << hex("#18181B") << hex("#FFFFFF");
        QTest::newRow("surfaceElevated") << "surfaceElevated" << hex("#27272A") << hex("#FAFAFA");
        QTest::newRow("surfaceHover") << "surfaceHover" << hex("#27272A") << hex("#F4F4F5");
        QTest::newRow("border") << "border" << hex("#3F3F46") << hex("#D4D4D8");
        QTest::newRow("borderActive") << "borderActive" << hex("#3F3F46") << hex("#D4D4D8");
        QTest::newRow("borderInactive") << "borderInactive" << hex("#27272A") << hex("#E4E4E7");
        QTest::newRow("textPrimary") << "textPrimary" << hex("#FAFAFA") << hex("#18181B");
        QTest::newRow("textSecondary") << "textSecondary" << hex("#A1A1AA") << hex("#3F3F46");
        QTest::newRow("textMuted") << "textMuted" << hex("#A1A1AA") << hex("#71717A");
        QTest::newRow("safetyRun") << "safetyRun" << hex("#22C55E") << hex("#16A34A");
        QTest::newRow("safetyWarning") << "safetyWarning" << hex("#EAB308") << hex("#CA8A04");
        QTest::newRow("safetyStop") << "safetyStop" << hex("#EF4444") << hex("#DC2626");
        QTest::newRow("safetyInfo") << "safetyInfo" << hex("#60A5FA") << hex("#2563EB");
    }

    // Each token in each mode, read as QML reads it (the property) and by name.
    void tokens()
    {
        QFETCH(QString, token);
        QFETCH(QColor, dark);
        QFETCH(QColor, light);
        NRThemeManager *theme = NRThemeManager::instance();
        const QMetaObject *meta = theme->metaObject();
        // indexOfProperty gives -1 when there is no property of that name.
        const int index = meta->indexOfProperty(token.toLatin1().constData());
        QVERIFY2(index >= 0, "a property of that name");
        const QMetaProperty property = meta->property(index);
        // Each token must notify through themeChanged and be read-only, so a QML binding to it is
        // evaluated again on a mode change.
        QCOMPARE(QByteArray(property.notifySignal().name()), QByteArray("themeChanged"));
        QVERIFY(!property.isWritable());
        for (const bool mode : {true, false}) {
            theme->setDarkMode(mode);
            const QColor expected = mode ? dark : light;
            // rgba() compares the packed value, alpha included, and ignores the colour spec, which
            // QColor's operator== would also compare.
            QCOMPARE(property.read(theme).value<QColor>().rgba(), expected.rgba());
            QCOMPARE(theme->color(token).rgba(), expected.rgba());
        }
        // Leaves the manager dark, the mode later functions start from. The mode changes here also
        // write theme.ini, which modeRules removes.
        theme->setDarkMode(true);
    }

    // The seventeen tokens are all the colours there are.
    void noOtherColours()
    {
        const QMetaObject *meta = NRThemeManager::instance()->metaObject();
        QStringList colours;
        // Starting at propertyOffset skips the properties declared by the base classes, such as
        // objectName.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            if (meta->property(i).metaType() == QMetaType::fromType<QColor>())
                colours.append(QString::fromLatin1(meta->property(i).name()));
        }
        // Seventeen is the number of rows in tokens_data, so a new colour property without a row
        // fails here.
        QCOMPARE(colours.size(), 17);
    }

    void unknownNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("capital P") << "PageBg";
        QTest::newRow("empty") << "";
        QTest::newRow("not a token") << "accent";
        // Lookup is exact, so other casing, a trailing space and unlisted names all miss.
        QTest::newRow("trailing space") << "pageBg ";
    }

    void unknownNames()
    {
        QFETCH(QString, name);
        for (const bool mode : {true, false}) {
            NRThemeManager::instance()->setDarkMode(mode);
            const QColor colour = NRThemeManager::instance()->color(name);
            QVERIFY(colour.isValid());
            // A miss gives not an invalid QColor but a valid one with rgba 0, transparent black,
            // in both modes.
            QCOMPARE(colour.rgba(), 0u);
        }
        NRThemeManager::instance()->setDarkMode(true);
    }

    // An equal mode writes and emits nothing; each change writes the file at
    // once and emits once, after which a slot may read the manager (the lock
    // is released).
    void modeRules()
    {
        NRThemeManager *theme = NRThemeManager::instance();
        const QString path = NRThemeManager::themeFilePath();
        // Dark first and then no file, so the no-op below can be shown to write nothing.
        theme->setDarkMode(true);
        QFile::remove(path);
        QSignalSpy spy(theme, &NRThemeManager::themeChanged);
        QList<QPair<bool, QRgb>> seen;
        const QMetaObject::Connection reader = connect(theme, &NRThemeManager::themeChanged, this, [&] {
            // The slot reads during the emission. The pairs expected below show the new mode and
            // its pageBg already in place.
            seen.append({theme->darkMode(), theme->pageBg().rgba()});
        });

        theme->setDarkMode(true);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!QFile::exists(path));

        // Dark to light: one emission, and the file holds exactly the new mode.
        theme->toggleTheme();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(readAll(path), QByteArray("[theme]\ndarkMode=false\n"));
        // Setting the mode that the toggle just produced is again a no-op.
        theme->setDarkMode(false);
        QCOMPARE(spy.count(), 1);

        theme->toggleTheme();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(readAll(path), QByteArray("[theme]\ndarkMode=true\n"));
        QCOMPARE(theme->darkMode(), true);

        // pageBg in light (#F4F4F5) after the first toggle, and in dark (#09090B) after the
        // second.
        const QList<QPair<bool, QRgb>> expected{{false, QColor(0xF4, 0xF4, 0xF5).rgba()},
                                                {true, QColor(0x09, 0x09, 0x0B).rgba()}};
        QCOMPARE(seen, expected);
        disconnect(reader);
    }

    void fontsStayPut()
    {
        NRThemeManager *theme = NRThemeManager::instance();
        const QMetaObject *meta = theme->metaObject();
        for (const char *name : {"fontFamily", "monoFontFamily", "iconFontFamily"})
            QVERIFY2(meta->property(meta->indexOfProperty(name)).isConstant(), name);
        QSignalSpy spy(theme, &NRThemeManager::themeChanged);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(theme->fontFamily(), QStringLiteral("Noto Sans KR"));
            QCOMPARE(theme->monoFontFamily(), QStringLiteral("JetBrains Mono"));
            QCOMPARE(theme->iconFontFamily(), QStringLiteral("lucide"));
            theme->toggleTheme();
        }
        // Two toggles give two emissions and put the manager back in its starting mode.
        QCOMPARE(spy.count(), 2);
    }

    // First start, a change, and the next start, each a process of its own.
    void persistsAcrossProcesses()
    {
        QTemporaryDir home;
        const QString file = themeFileUnder(home.path());
        // At first start the child is dark, the folder exists and there is no theme.ini, so
        // starting alone does not write the file.
        QCOMPARE(runChildWith(home.path(), "report"), QStringLiteral("dark=1 folder=1 file=0"));
        QCOMPARE(readAll(file), QByteArray("<absent>"));
        // The toggle stores light, the next process reads it back, and a second toggle stores dark
        // again.
        QCOMPARE(runChildWith(home.path(), "toggle"), QStringLiteral("dark=0 folder=1 file=1"));
        QCOMPARE(readAll(file), QByteArray("[theme]\ndarkMode=false\n"));
        QCOMPARE(runChildWith(home.path(), "report"), QStringLiteral("dark=0 folder=1 file=1"));
        QCOMPARE(runChildWith(home.path(), "toggle"), QStringLiteral("dark=1 folder=1 file=1"));
        QCOMPARE(readAll(file), QByteArray("[theme]\ndarkMode=true\n"));
    }

    void storedValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("dark");
        // The rows expect false for false, 0 and an empty value. They expect true for other text
        // such as light, for a key outside the theme group and for a file that is not INI; true is
        // also the mode with nothing stored.
        QTest::newRow("false") << QByteArray("[theme]\ndarkMode=false\n") << false;
        QTest::newRow("true") << QByteArray("[theme]\ndarkMode=true\n") << true;
        QTest::newRow("zero") << QByteArray("[theme]\ndarkMode=0\n") << false;
        QTest::newRow("empty text") << QByteArray("[theme]\ndarkMode=\n") << false;
        QTest::newRow("other text") << QByteArray("[theme]\ndarkMode=light\n") << true;
        QTest::newRow("other group") << QByteArray("[general]\ndarkMode=false\n") << true;
        QTest::newRow("not ini") << QByteArray("\x01\x02garbage") << true;
    }

    void storedValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, dark);
        QTemporaryDir home;
        const QString path = themeFileUnder(home.path());
        // The test makes the folder chain itself, since the child only reads and the file must
        // already be in place.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(runChildWith(home.path(), "report"), QStringLiteral("dark=%1 folder=1 file=1").arg(dark ? 1 : 0));
        // Reading at start leaves the file byte for byte unchanged, even when its content could
        // not be used.
        QCOMPARE(readAll(path), content);
    }
};

int main(int argc, char **argv)
{
    // Child mode needs the action in argv[2], hence at least three arguments. Otherwise the
    // arguments go to qExec as test options.
    if (argc >= 3 && qstrcmp(argv[1], "--theme-child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestThemeManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_theme_manager.moc"
