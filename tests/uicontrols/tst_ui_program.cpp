// The built program under this test's display and against the reference
// server, read as a person sees it: through the UI driver (accessibility bus)
// and a grab of the screen. The stored theme and language decide the first
// window's background and the language of its status text.

#include "NRTestServer.h"
#include "NRUiDriver.h"
#include "NRUiProgram.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kApplication = QStringLiteral("Norvik Tessel");
const QString kFontWarning = QStringLiteral("Bundled font could not be registered");
// Hangul syllables: a status text in Korean holds some.
const QRegularExpression kHangul(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"));

QString configHome()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

// Where the program keeps its theme and language, as a fresh install finds them.
void store(const QString &darkMode, const QString &language)
{
    QDir(configHome()).removeRecursively();
    if (!darkMode.isEmpty()) {
        const QString folder = configHome() + QStringLiteral("/Norvik/Norvik Tessel/Norvik/Tessel");
        QVERIFY(QDir().mkpath(folder));
        QFile theme(folder + QStringLiteral("/theme.ini"));
        QVERIFY(theme.open(QIODevice::WriteOnly));
        theme.write("[theme]\ndarkMode=" + darkMode.toUtf8() + "\n");
    }
    if (!language.isEmpty()) {
        QVERIFY(QDir().mkpath(configHome() + QStringLiteral("/Norvik")));
        QFile conf(configHome() + QStringLiteral("/Norvik/Tessel.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[ui]\nlanguage=" + language.toUtf8() + "\n");
    }
}

// The screen as the X server shows it, inside the window's extents.
QImage grabWindowArea(const QJsonObject &frame)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.value(QStringLiteral("x")).toInt(), frame.value(QStringLiteral("y")).toInt(),
                     frame.value(QStringLiteral("width")).toInt(), frame.value(QStringLiteral("height")).toInt())
        .toImage();
}

} // namespace

class TestUiProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.output()));
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QVERIFY(m_driver.setApplication(kApplication));
    }

    void storedThemeAndLanguage_data()
    {
        QTest::addColumn<QString>("darkMode");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QColor>("pageBg");
        QTest::addColumn<QColor>("surface");
        QTest::addColumn<bool>("korean");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("light, English stored") << "false" << "en" << QColor(0xF4, 0xF4, 0xF5) << QColor(0xFF, 0xFF, 0xFF)
                                               << false << "program-light-en.png";
        QTest::newRow("nothing stored") << QString() << QString() << QColor(0x09, 0x09, 0x0B)
                                        << QColor(0x18, 0x18, 0x1B) << true << "program-dark-ko.png";
    }

    void storedThemeAndLanguage()
    {
        QFETCH(QString, darkMode);
        QFETCH(QString, language);
        QFETCH(QColor, pageBg);
        QFETCH(QColor, surface);
        QFETCH(bool, korean);
        QFETCH(QString, screenshot);
        store(darkMode, language);

        NRUiProgram program(m_server.baseUrl());
        program.start();
        QVERIFY2(program.m_process.waitForStarted(), qPrintable(program.m_process.errorString()));

        // The status bar reads the receiver's state in the stored language.
        const QString pattern = korean ? QStringLiteral("[가-힣]")
                                       : QStringLiteral("^(Initializing|Registering with server|Online - Ready|"
                                                        "Disconnected - Reconnecting)");
        const QJsonObject status = m_driver.findMatching(QStringLiteral("label"), pattern, 90000);
        QVERIFY2(!status.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()
                                               + QLatin1Char('\n') + QString::fromUtf8(program.output())));
        const QString statusText = status.value(QStringLiteral("name")).toString();
        QCOMPARE(kHangul.match(statusText).hasMatch(), korean);

        // The window's background below its title bar, as drawn on the
        // screen, is the mode's page colour.
        const QJsonObject frame =
            m_driver.findMatching(QStringLiteral("frame"), QStringLiteral("^") + kApplication + QStringLiteral(" v"), 30000);
        QVERIFY2(!frame.isEmpty(), qPrintable(m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()));
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = grabWindowArea(frame), !shot.isNull() && shot.pixelColor(4, 50) == pageBg),
                                 20000);
        // The status bar along the bottom edge is the mode's surface.
        QCOMPARE(shot.pixelColor(4, shot.height() - 5), surface);
        QVERIFY(shot.save(nrScreenshotFolder() + QLatin1Char('/') + screenshot));

        // The design's fonts come from the system's packages: nothing is missing.
        QCOMPARE(program.count(kFontWarning), 0);
        QVERIFY2(!program.output().contains("QML warning"), program.output().constData());
    }

private:
    NRTestServer m_server;
    NRUiDriver m_driver;
};

QTEST_MAIN(TestUiProgram)
#include "tst_ui_program.moc"
