#include "Norvik/Core/NRLogger.h"
#include "Norvik/Core/NROAuthBrowser.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Norvik::Core;

class TestOAuthBrowser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_bin;
    QString m_record;
    QString m_logPath;

    // A fake program that appends its name and arguments, "|"-separated, to the record.
    void installFake(const QString &name, bool broken = false)
    {
        const QString file = m_bin + QLatin1Char('/') + name;
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (broken) {
            f.write("#!/nonexistent/interpreter\n");
        } else {
            f.write(QStringLiteral("#!/bin/sh\n"
                                   "{ printf '%s' '%1'; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> '%2'\n")
                        .arg(name, m_record)
                        .toUtf8());
        }
        f.close();
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList records() const
    {
        QFile f(m_record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QStringList waitForRecord()
    {
        QDeadlineTimer deadline(15000);
        while (records().isEmpty() && !deadline.hasExpired())
            QTest::qWait(10);
        // A second launcher would have written by now as well.
        QTest::qWait(100);
        return records();
    }

    QList<QJsonObject> logRecords() const
    {
        QList<QJsonObject> out;
        QFile f(m_logPath);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : f.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (!o.isEmpty())
                    out << o;
            }
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_record = m_dir.filePath(QStringLiteral("launches"));
        m_logPath = m_dir.filePath(QStringLiteral("test.log"));
    }

    void init()
    {
        // A fresh folder of programs, and nothing else on PATH.
        m_bin = m_dir.filePath(QStringLiteral("bin-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        m_bin += QLatin1Char('-') + QString::fromLatin1(QTest::currentTestFunction());
        QVERIFY(QDir().mkpath(m_bin));
        qputenv("PATH", m_bin.toLocal8Bit());
        QFile::remove(m_record);
        QFile::remove(m_logPath);
        QVERIFY(NRLogger::instance()->setLogFile(m_logPath));
    }

    void launchOrder_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("broken");
        QTest::addColumn<bool>("privateWindow");
        QTest::addColumn<QString>("expectedLaunch");
        QTest::addColumn<QString>("expectedLog");
        const QString url = QStringLiteral("https://sso.example.com/authorize?client_id=tessel&state=xyz");
        const QString fallback = QString::fromUtf8(
            "OAuth: no private-mode browser launcher succeeded \xe2\x80\x94 falling back to xdg-open (cookies may be "
            "shared with the user's default browser session)");
        QTest::newRow("all present") << QStringList{"chromium", "firefox-esr", "xdg-open"} << QStringList{} << true
                                     << "chromium|--incognito|" + url << QStringLiteral("OAuth: launched Chromium --incognito");
        QTest::newRow("no chromium") << QStringList{"firefox-esr", "xdg-open"} << QStringList{} << true
                                     << "firefox-esr|--private-window|" + url << QStringLiteral("OAuth: launched Firefox --private-window");
        QTest::newRow("chromium fails to start") << QStringList{"firefox-esr", "xdg-open"} << QStringList{"chromium"} << true
                                                 << "firefox-esr|--private-window|" + url << QStringLiteral("OAuth: launched Firefox --private-window");
        QTest::newRow("only the opener") << QStringList{"xdg-open"} << QStringList{} << false << "xdg-open|" + url << fallback;
        QTest::newRow("both fail") << QStringList{"xdg-open"} << QStringList{"chromium", "firefox-esr"} << false
                                   << "xdg-open|" + url << fallback;
        QTest::newRow("nothing") << QStringList{} << QStringList{} << false << QString() << fallback;
    }

    void launchOrder()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, broken);
        QFETCH(bool, privateWindow);
        QFETCH(QString, expectedLaunch);
        QFETCH(QString, expectedLog);
        for (const QString &name : installed)
            installFake(name);
        for (const QString &name : broken)
            installFake(name, true);

        const QUrl url(QStringLiteral("https://sso.example.com/authorize?client_id=tessel&state=xyz"));
        QCOMPARE(NROAuthBrowser::openPrivate(url), privateWindow);
        if (expectedLaunch.isEmpty()) {
            QTest::qWait(100);
            QCOMPARE(records(), QStringList());
        } else {
            QCOMPARE(waitForRecord(), QStringList{expectedLaunch});
        }

        const auto logs = logRecords();
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.at(0).value(QStringLiteral("msg")).toString(), expectedLog);
        QCOMPARE(logs.at(0).value(QStringLiteral("level")).toString(), privateWindow ? QStringLiteral("INFO") : QStringLiteral("WARN"));
        if (privateWindow) {
            const QString key = expectedLaunch.startsWith(QLatin1String("chromium")) ? QStringLiteral("chromium") : QStringLiteral("firefox");
            const QString program = expectedLaunch.section(QLatin1Char('|'), 0, 0);
            QCOMPARE(logs.at(0).value(QStringLiteral("ctx")).toObject(),
                     QJsonObject({{key, m_bin + QLatin1Char('/') + program}}));
        } else {
            QVERIFY(!logs.at(0).contains(QStringLiteral("ctx")));
        }
    }

    void finders()
    {
        QCOMPARE(NROAuthBrowser::findChrome(), QString());
        QCOMPARE(NROAuthBrowser::findEdge(), QString());
        installFake(QStringLiteral("chromium"));
        installFake(QStringLiteral("firefox-esr"));
        QCOMPARE(NROAuthBrowser::findChrome(), m_bin + QStringLiteral("/chromium"));
        QCOMPARE(NROAuthBrowser::findEdge(), m_bin + QStringLiteral("/firefox-esr"));
    }

    void urlIsPassedPrettyDecoded()
    {
        installFake(QStringLiteral("chromium"));
        const QUrl url(QStringLiteral("https://sso.example.com/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcb"
                                      "&name=J%C3%B6rg&q=a%26b"));
        QVERIFY(NROAuthBrowser::openPrivate(url));
        // Safe characters are decoded, delimiters inside a component stay encoded.
        QCOMPARE(waitForRecord(),
                 QStringList{QString::fromUtf8("chromium|--incognito|https://sso.example.com/auth?redirect_uri=http%3A%2F%2F"
                                               "127.0.0.1%3A5000%2Fcb&name=J\xc3\xb6rg&q=a%26b")});
    }

    void onlyWebAddressesAreOpened_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
        QTest::newRow("custom scheme") << QUrl(QStringLiteral("x-evil:run"));
        QTest::newRow("looks like an option") << QUrl(QStringLiteral("--remote-debugging-port=9222"));
        QTest::newRow("empty") << QUrl();
    }

    void onlyWebAddressesAreOpened()
    {
        QFETCH(QUrl, url);
        installFake(QStringLiteral("chromium"));
        installFake(QStringLiteral("xdg-open"));
        QVERIFY(!NROAuthBrowser::openPrivate(url));
        QTest::qWait(100);
        QCOMPARE(records(), QStringList());
        const auto logs = logRecords();
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.at(0).value(QStringLiteral("level")).toString(), QStringLiteral("WARN"));
    }
};

QTEST_GUILESS_MAIN(TestOAuthBrowser)
#include "tst_oauth_browser.moc"
