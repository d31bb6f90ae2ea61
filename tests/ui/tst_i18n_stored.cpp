// Language with the Korean catalogue built in: the stored value read at start
// (a fresh process per case, its own configuration folder), never written by
// the start itself, and a switch from Korean to English and back translating
// the program's texts.

#include "Norvik/Ui/NRI18nManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using Norvik::Ui::NRI18nManager;

namespace {

// Runs in a fresh process, where building the manager reads the stored language at start. It
// prints that language and whether "Error" came back translated, for example "ko translated".
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    NRI18nManager *i18n = NRI18nManager::instance();
    std::printf("%s %s\n", qPrintable(i18n->language()),
                QCoreApplication::translate("NRActionFailure", "Error") == QLatin1String("Error") ? "source"
                                                                                                  : "translated");
    return 0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

} // namespace

class TestI18nStored : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without the built-in Korean catalogue every row below would print source texts, so the run
    // stops here instead.
    void initTestCase() { QVERIFY2(QFile::exists(QStringLiteral(":/i18n/norvik_ko.qm")), "the catalogue is built in"); }

    void storedValue_data()
    {
        QTest::addColumn<QByteArray>("content"); // of Norvik/Tessel.conf; empty: no file
        QTest::addColumn<QString>("expected");
        // Only the exact value en selects English. A missing file, other casing, a region form, an
        // empty value or another key all give Korean.
        QTest::newRow("nothing stored") << QByteArray() << "ko translated";
        QTest::newRow("ko") << QByteArray("[ui]\nlanguage=ko\n") << "ko translated";
        QTest::newRow("en") << QByteArray("[ui]\nlanguage=en\n") << "en source";
        QTest::newRow("upper case KO") << QByteArray("[ui]\nlanguage=KO\n") << "ko translated";
        QTest::newRow("upper case EN") << QByteArray("[ui]\nlanguage=EN\n") << "ko translated";
        QTest::newRow("unsupported") << QByteArray("[ui]\nlanguage=fr\n") << "ko translated";
        QTest::newRow("region form") << QByteArray("[ui]\nlanguage=en_US\n") << "ko translated";
        QTest::newRow("empty") << QByteArray("[ui]\nlanguage=\n") << "ko translated";
        QTest::newRow("other key") << QByteArray("[ui]\nlang=en\n") << "ko translated";
    }

    void storedValue()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        // Each row gets its own folder, which the child uses as XDG_CONFIG_HOME and which is
        // removed when the row ends.
        QTemporaryDir home;
        const QString path = home.path() + QStringLiteral("/Norvik/Tessel.conf");
        if (!content.isEmpty()) {
            QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/Norvik")));
            // The QFile closes at the end of the block, so the content is on disk before the child
            // starts.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child sees the new configuration folder; this process keeps its own.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--language-child")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(child.readAllStandardOutput()).trimmed(), expected);
        // The start itself writes nothing: the file is byte for byte as written, or still absent.
        QCOMPARE(readAll(path), content.isEmpty() ? QByteArray("<absent>") : content);
    }

    void switchBackAndForth()
    {
        // Runs in this process, so it needs this process's configuration folder to hold no stored
        // en, and it leaves language=ko stored there.
        NRI18nManager *i18n = NRI18nManager::instance();
        QCOMPARE(i18n->language(), QStringLiteral("ko"));
        const QString korean = QCoreApplication::translate("NRActionFailure", "Error");
        // The Korean text is kept so that the switch back can be checked against it.
        QVERIFY(korean != QLatin1String("Error"));
        QSignalSpy spy(i18n, &NRI18nManager::languageChanged);

        QVERIFY(i18n->switchLanguage(QStringLiteral("en")));
        QCOMPARE(i18n->language(), QStringLiteral("en"));
        QCOMPARE(QCoreApplication::translate("NRActionFailure", "Error"), QStringLiteral("Error"));
        QVERIFY(i18n->switchLanguage(QStringLiteral("ko")));
        QCOMPARE(i18n->language(), QStringLiteral("ko"));
        QCOMPARE(QCoreApplication::translate("NRActionFailure", "Error"), korean);
        // One signal for each of the two switches.
        QCOMPARE(spy.count(), 2);
        QTRY_VERIFY(readAll(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/Norvik/Tessel.conf")).contains("language=ko"));
    }
};

int main(int argc, char **argv)
{
    // The child branch is taken before any application object exists, so runChild builds its own.
    if (argc >= 2 && qstrcmp(argv[1], "--language-child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestI18nStored test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_i18n_stored.moc"
