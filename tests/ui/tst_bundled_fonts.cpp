// The design's fonts: with the font packages present both families resolve to
// their packaged faces, nothing is logged and the default font takes the
// theme's family; with the packages out of fontconfig's sight (a child
// process with a configuration of its own) each family is logged and
// returned, and start-up goes on.

#include "NRTestLog.h"
#include "Norvik/Core/NRLogger.h"
#include "Norvik/Ui/NRBundledFonts.h"

#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using Norvik::Core::NRLogger;
using Norvik::Ui::registerBundledFonts;

namespace {

const QString kWarning = QStringLiteral("Bundled font could not be registered");

// Child: registers with the log in argv[2]; prints the failed list as JSON.
int runChild(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    NRLogger::instance()->setLogFile(QString::fromLocal8Bit(argv[2]));
    const QStringList failed = registerBundledFonts(QStringLiteral("Noto Sans KR"));
    std::printf("%s\n", QJsonDocument(QJsonArray::fromStringList(failed)).toJson(QJsonDocument::Compact).constData());
    std::printf("%s\n", qPrintable(QGuiApplication::font().family()));
    return 0;
}

} // namespace

class TestBundledFonts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void packagedFaces()
    {
        const QString log = m_dir.filePath(QStringLiteral("fonts.log"));
        QVERIFY(NRLogger::instance()->setLogFile(log));
        QCOMPARE(registerBundledFonts(QStringLiteral("Noto Sans KR")), QStringList());
        QCOMPARE(QGuiApplication::font().family(), QStringLiteral("Noto Sans KR"));
        QCOMPARE(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Noto Sans CJK KR"));
        QCOMPARE(QFontInfo(QFont(QStringLiteral("JetBrains Mono"))).family(), QStringLiteral("JetBrains Mono"));
        QVERIFY(nrLogContexts(log, kWarning).isEmpty());
    }

    void packagesMissing()
    {
        // Only DejaVu in sight, and a cache of the child's own.
        const QString config = m_dir.filePath(QStringLiteral("fonts.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                  "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                                  "<cachedir>%1</cachedir></fontconfig>\n")
                       .arg(m_dir.filePath(QStringLiteral("fc-cache")))
                       .toUtf8());
        file.close();
        const QString log = m_dir.filePath(QStringLiteral("child.log"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FONTCONFIG_FILE"), config);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--fonts-child"), log});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        // Without the log records it also prints to standard output.
        QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
        lines.removeIf([](const QString &line) { return line.startsWith(QLatin1Char('{')); });
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("[\"Noto Sans KR\",\"JetBrains Mono\"]"));
        QCOMPARE(lines.at(1), QStringLiteral("Noto Sans KR"));
        const QList<QJsonObject> warnings = nrLogContexts(log, kWarning);
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings.at(0).value(QStringLiteral("file")).toString(), QStringLiteral("Noto Sans KR"));
        QCOMPARE(warnings.at(1).value(QStringLiteral("file")).toString(), QStringLiteral("JetBrains Mono"));
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--fonts-child") == 0)
        return runChild(argc, argv);
    QGuiApplication app(argc, argv);
    TestBundledFonts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bundled_fonts.moc"
