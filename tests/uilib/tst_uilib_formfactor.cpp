// NRFormFactor on screens of known size and density: each case gets an X
// server of its own, and a probe program shows the control there and reports
// what it reads (with the text field's box, which follows the desktop class).

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <cmath>

namespace {

// An Xvfb of the given screen. Without RandR: Xvfb's RandR output reports no
// physical size and Qt then assumes 96 dpi, while the X screen's own size in
// millimetres, which -dpi sets, is what Qt reads when RandR is absent. (Xvfb
// keeps whole millimetres, so densities come out a little off the -dpi.)
class TestDisplay
{
public:
    bool start(const QString &screen, int dpi)
    {
        m_fd.setFileTemplate(QDir::tempPath() + QStringLiteral("/nr-display-XXXXXX"));
        if (!m_fd.open())
            return false;
        // -displayfd needs a descriptor: the shell opens the file on fd 9.
        const QString command = QStringLiteral("exec Xvfb -displayfd 9 -screen 0 %1x24 -dpi %2 -nolisten tcp -ac "
                                               "-extension RANDR 9>'%3'")
                                    .arg(screen)
                                    .arg(dpi)
                                    .arg(m_fd.fileName());
        m_xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_xvfb.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        if (!m_xvfb.waitForStarted())
            return false;
        for (int i = 0; i < 200; ++i) {
            QFile file(m_fd.fileName());
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray number = file.readAll().trimmed();
                if (!number.isEmpty()) {
                    m_display = QStringLiteral(":") + QString::fromLatin1(number);
                    return true;
                }
            }
            QTest::qWait(50);
        }
        return false;
    }
    ~TestDisplay()
    {
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(10000))
                m_xvfb.kill();
            m_xvfb.waitForFinished(5000);
        }
    }
    QString name() const { return m_display; }

private:
    QTemporaryFile m_fd;
    QProcess m_xvfb;
    QString m_display;
};

} // namespace

class TestFormFactor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void screens_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<double>("widthDp");
        QTest::addColumn<double>("heightDp");
        QTest::addColumn<QString>("sizeClass");
        QTest::addColumn<QString>("shortestClass");
        QTest::addColumn<bool>("landscape");
        // Widths in dp about as the screen's nominal density gives them;
        // the check below takes them from the density Qt reports.
        QTest::newRow("1400x900 at 160 dpi") << "1400x900" << 160 << 1400.0 << 900.0 << "expanded" << "tablet" << true;
        QTest::newRow("800x600 at 192 dpi") << "800x600" << 192 << 666.7 << 500.0 << "medium" << "phone" << true;
        QTest::newRow("phone 392x850 at 420 dpi") << "392x850" << 420 << 149.3 << 323.8 << "compact" << "phone"
                                                  << false;
        QTest::newRow("phone turned, 850x392 at 420 dpi")
            << "850x392" << 420 << 323.8 << 149.3 << "compact" << "phone" << true;
        // Sizes and densities whose whole millimetres give exactly 600 and
        // 1200 dp wide.
        QTest::newRow("exactly 600 dp wide") << "570x758" << 152 << 600.0 << 797.9 << "medium" << "tablet" << false;
        QTest::newRow("exactly 1200 dp wide") << "1719x1149" << 229 << 1200.0 << 802.1 << "expanded" << "tablet"
                                              << true;
        QTest::newRow("square, 800x800 at 160 dpi") << "800x800" << 160 << 800.0 << 800.0 << "medium" << "tablet"
                                                    << false;
        // So dense that the screen is 0 mm wide: no usable density, the
        // logical pixels are taken as they are.
        QTest::newRow("no physical size, 600 wide") << "600x1300" << 100000 << 600.0 << 1300.0 << "medium"
                                                    << "tablet" << false;
        QTest::newRow("no physical size, 1200 wide") << "1200x700" << 100000 << 1200.0 << 700.0 << "expanded"
                                                     << "tablet" << true;
    }

    void screens()
    {
        QFETCH(QString, screen);
        QFETCH(int, dpi);
        QFETCH(double, widthDp);
        QFETCH(double, heightDp);
        QFETCH(QString, sizeClass);
        QFETCH(QString, shortestClass);
        QFETCH(bool, landscape);

        TestDisplay display;
        QVERIFY2(display.start(screen, dpi), "Xvfb did not start");

        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Logical pixels must equal device pixels: no scaling from outside.
        for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
                                 "QT_ENABLE_HIGHDPI_SCALING", "QT_USE_PHYSICAL_DPI"})
            env.remove(QLatin1String(name));
        probe.setProcessEnvironment(env);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(NR_BINARY_DIR "/tests/uilib/nr_formfactor_probe"), {});
        QVERIFY2(probe.waitForFinished(60000), "the probe did not finish");
        QCOMPARE(probe.exitCode(), 0);
        const QJsonObject got = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        QVERIFY2(!got.isEmpty(), "the probe reported nothing");
        const QByteArray report = QJsonDocument(got).toJson(QJsonDocument::Compact);

        QCOMPARE(got.value(QStringLiteral("devicePixelRatio")).toDouble(), 1.0);
        const QStringList size = screen.split(QLatin1Char('x'));
        const double width = size.at(0).toDouble();
        const double height = size.at(1).toDouble();
        QCOMPARE(got.value(QStringLiteral("screenWidth")).toDouble(), width);
        QCOMPARE(got.value(QStringLiteral("screenHeight")).toDouble(), height);

        // The conversion, from the density Qt reports.
        const double physical = got.value(QStringLiteral("physicalDotsPerInch")).toDouble();
        const double scale = physical > 0 && std::isfinite(physical) ? physical / 160.0 : 1.0;
        QVERIFY2(std::abs(got.value(QStringLiteral("_scale")).toDouble() - scale) < 1e-9, report.constData());
        QVERIFY2(std::abs(got.value(QStringLiteral("widthDp")).toDouble() - width / scale) < 1e-6, report.constData());
        QVERIFY2(std::abs(got.value(QStringLiteral("heightDp")).toDouble() - height / scale) < 1e-6,
                 report.constData());
        // And near the nominal values (whole millimetres shift them a little).
        QVERIFY2(std::abs(got.value(QStringLiteral("widthDp")).toDouble() - widthDp) < 2.5, report.constData());
        QVERIFY2(std::abs(got.value(QStringLiteral("heightDp")).toDouble() - heightDp) < 2.5, report.constData());
        if (widthDp == 600.0 || widthDp == 1200.0)
            QVERIFY2(got.value(QStringLiteral("widthDp")).toDouble() == widthDp, report.constData());

        QCOMPARE(got.value(QStringLiteral("sizeClass")).toString(), sizeClass);
        QCOMPARE(got.value(QStringLiteral("isPhone")).toBool(), sizeClass == QLatin1String("compact"));
        QCOMPARE(got.value(QStringLiteral("isTablet")).toBool(), sizeClass == QLatin1String("medium"));
        QCOMPARE(got.value(QStringLiteral("isDesktop")).toBool(), sizeClass == QLatin1String("expanded"));
        QCOMPARE(got.value(QStringLiteral("isPhoneClass")).toBool(), shortestClass == QLatin1String("phone"));
        QCOMPARE(got.value(QStringLiteral("isTabletClass")).toBool(), shortestClass == QLatin1String("tablet"));
        QCOMPARE(got.value(QStringLiteral("isDesktopClass")).toBool(), shortestClass == QLatin1String("desktop"));
        QCOMPARE(got.value(QStringLiteral("isLandscape")).toBool(), landscape);
        QVERIFY2(std::abs(got.value(QStringLiteral("shortestDp")).toDouble()
                          - std::min(got.value(QStringLiteral("widthDp")).toDouble(),
                                     got.value(QStringLiteral("heightDp")).toDouble()))
                     < 1e-9,
                 report.constData());

        // The text field is larger below desktop widths.
        const bool desktop = sizeClass == QLatin1String("expanded");
        QCOMPARE(got.value(QStringLiteral("fieldHeight")).toDouble(), desktop ? 36.0 : 48.0);
        QCOMPARE(got.value(QStringLiteral("fieldFontPx")).toInt(), desktop ? 14 : 15);
    }
};

QTEST_GUILESS_MAIN(TestFormFactor)
#include "tst_uilib_formfactor.moc"
