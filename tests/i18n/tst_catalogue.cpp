// The Korean catalogue: lupdate run over the sources into a copy of the .ts
// finds every text already there with its Korean, and the built catalogue
// translates texts under the contexts the code asks for them in.

#include "App/NRTesselApp.h"
#include "Console/NRListFetchFailure.h"
#include "DirectConnect/NRDirectConnect.h"
#include "Shared/NRBulkRegister.h"
#include "Shared/NRFailureTexts.h"
#include "Norvik/Network/NRGuacClient.h"
#include "Norvik/Network/NRRestResponse.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

using Norvik::Network::NRRestResponse;

namespace {

// One message of a .ts catalogue, with the context it was found in.
struct Entry
{
    QString context;
    QString source;
    QString type; // "", "unfinished", "vanished", "obsolete"
    bool numerus = false;
    QStringList translations; // one, or the numerus forms
};

// Walks TS, then each context, then each message. Anything else is skipped whole. An open or parse
// error is written to *error only on failure, so callers start with it empty; after a parse error,
// the entries read so far are still returned.
QList<Entry> readCatalogue(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QList<Entry> entries;
    QString context;
    QXmlStreamReader xml(&file);
    while (xml.readNextStartElement()) {
        // Continuing here descends into TS, so that the next read returns its first child.
        if (xml.name() == u"TS")
            continue;
        if (xml.name() != u"context") {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == u"name") {
                // The context name stays in force for every following message until the next name
                // element.
                context = xml.readElementText();
            } else if (xml.name() == u"message") {
                Entry entry;
                entry.context = context;
                entry.numerus = xml.attributes().value(QLatin1String("numerus")) == u"yes";
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"source") {
                        entry.source = xml.readElementText();
                    } else if (xml.name() == u"translation") {
                        // An absent type attribute reads as an empty string, which stands for a
                        // finished translation.
                        entry.type = xml.attributes().value(QLatin1String("type")).toString();
                        if (entry.numerus) {
                            // A numerus translation holds one numerusform per plural form; each is
                            // appended in order.
                            while (xml.readNextStartElement()) {
                                if (xml.name() == u"numerusform")
                                    entry.translations.append(xml.readElementText());
                                else
                                    xml.skipCurrentElement();
                            }
                        } else {
                            entry.translations.append(xml.readElementText());
                        }
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                // A message is appended even when it has no translation, which fault() then
                // reports as having no Korean.
                entries.append(entry);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return entries;
}

bool hasHangul(const QString &text)
{
    // Matches precomposed Hangul syllables, U+AC00 to U+D7A3, only.
    static const QRegularExpression hangul(QStringLiteral("[\\x{AC00}-\\x{D7A3}]"));
    return text.contains(hangul);
}

QStringList placeholders(const QString &text)
{
    // Captures the number or n after %, so "%L1" and "%1" count as one marker. For example, "%2 of
    // %1 (%L1)" gives ["1", "2"] after the list is sorted and duplicates are removed.
    static const QRegularExpression marker(QStringLiteral("%L?(\\d{1,2}|n)"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found.append(it.next().captured(1));
    found.sort();
    found.removeDuplicates();
    return found;
}

// What is wrong with one entry, or nothing.
QString fault(const Entry &entry)
{
    // Checked first, so an unfinished entry is reported as such even when it already has text.
    if (entry.type == u"unfinished")
        return QStringLiteral("unfinished or new");
    // For a numerus entry, a single empty form is enough to count as having no Korean.
    if (entry.translations.isEmpty() || entry.translations.contains(QString()))
        return QStringLiteral("no Korean");
    for (const QString &translation : entry.translations) {
        // A source that already contains Hangul is itself the Korean text, so every translation
        // must copy it exactly.
        if (hasHangul(entry.source)) {
            if (translation != entry.source)
                return QStringLiteral("a Korean source must read the same: \"%1\"").arg(translation);
            continue;
        }
        // An English phrase kept as it is has not been translated; names and
        // abbreviations ("Norvik Tessel", "SSH") may stay.
        static const QRegularExpression englishWord(QStringLiteral("\\b[a-z]{2,}\\b"));
        // A copied source fails only when it has an all-lower-case word of two letters or more.
        // "Norvik Tessel" and "SSH" have none and pass; "Open the device" does not.
        if (translation == entry.source && entry.source.contains(englishWord))
            return QStringLiteral("left in English");
        // The sets of markers must match; their order and repeats are ignored.
        const QStringList wanted = placeholders(entry.source);
        const QStringList found = placeholders(translation);
        if (found != wanted) {
            const auto list = [](const QStringList &markers) {
                // For example, ["1", "2"] is shown as "%1, %2", and an empty list as "none".
                return markers.isEmpty() ? QStringLiteral("none") : u'%' + markers.join(QStringLiteral(", %"));
            };
            return QStringLiteral("placeholders %1 in the source but %2 in \"%3\"")
                .arg(list(wanted), list(found), translation);
        }
    }
    return {};
}

// Builds a response with the given status and, when a code is given, an error.code field, for the
// failure-text functions below.
NRRestResponse reply(int status, const QString &code = QString())
{
    NRRestResponse r;
    r.status = status;
    if (!code.isEmpty())
        r.data.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}});
    return r;
}

} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private:
    // A member so that it outlives its installation for the whole run.
    QTranslator m_korean;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_korean.load(QStringLiteral(":/i18n/norvik_ko.qm")));
        QCOMPARE(m_korean.language(), QStringLiteral("ko_KR"));
        // Once installed, every tr() reached through the calls below returns Korean when the
        // catalogue has the text under the same context.
        QVERIFY(QCoreApplication::installTranslator(&m_korean));
    }

    void inStepWithTheSources()
    {
        // lupdate writes into the catalogue it is given: a copy, never the checkout's.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(QStringLiteral("norvik_ko.ts"));
        QVERIFY(QFile::copy(QStringLiteral(NR_CATALOGUE_TS), copy));
        // Owner read and write, so lupdate can rewrite the copy even when the source file was
        // read-only.
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner));

        QString error;
        const QList<Entry> before = readCatalogue(copy, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QProcess lupdate;
        lupdate.setWorkingDirectory(dir.path());
        // -locations none keeps file and line references out of the copy; the target language
        // matches the catalogue's ko_KR.
        QStringList args{QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                         QStringLiteral("-target-language"), QStringLiteral("ko_KR")};
        // NR_CATALOGUE_SOURCE_DIRS holds the source directories joined by '|'.
        args += QStringLiteral(NR_CATALOGUE_SOURCE_DIRS).split(u'|');
        args += {QStringLiteral("-ts"), copy};
        lupdate.start(QStringLiteral(NR_LUPDATE), args);
        QVERIFY2(lupdate.waitForFinished(90000), qPrintable(lupdate.errorString()));
        const QString diagnostics = QString::fromUtf8(lupdate.readAllStandardError()).trimmed();
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0, qPrintable(diagnostics));
        // lupdate names each text it cannot place (a tr() without Q_OBJECT, a
        // call it cannot read): such a text is looked up under another context
        // than the catalogue holds it in.
        QVERIFY2(diagnostics.isEmpty(), qPrintable(diagnostics));

        const QList<Entry> after = readCatalogue(copy, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Texts that are gone from the sources stay in the copy as vanished entries, so the count
        // is expected not to drop.
        QVERIFY(after.size() >= before.size());

        QStringList faults;
        int live = 0;
        for (const Entry &entry : after) {
            // Vanished and obsolete entries are neither checked nor counted.
            if (entry.type == u"vanished" || entry.type == u"obsolete")
                continue;
            ++live;
            const QString what = fault(entry);
            if (!what.isEmpty())
                faults.append(QStringLiteral("[%1] \"%2\": %3").arg(entry.context, entry.source, what));
        }
        // The message leads with a count, e.g. "2 of 40 entries need their Korean:", followed by
        // one line per fault.
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 of %2 entries need their Korean:\n")
                                                  .arg(faults.size())
                                                  .arg(live)
                                              + faults.join(u'\n')));
        // Stops the test passing vacuously when the scan found no live entries.
        QVERIFY(live > 0);
    }

    void translatesUnderTheCodesContexts_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        using namespace Norvik::Tessel;
        // Each row calls the code's own function, so the text is looked up under the context that
        // function uses. A context the catalogue lacks would leave the English text, and the
        // comparison would fail.
        QTest::newRow("action reason, no answer")
            << actionFailureReason(reply(0)) << QStringLiteral("서버에 연결할 수 없습니다. 네트워크 상태를 확인해주세요.");
        QTest::newRow("session start, device offline")
            << sessionStartFailureText(reply(409, QStringLiteral("SESSION_DEVICE_OFFLINE")))
            << QStringLiteral("장치가 오프라인 상태입니다.");
        QTest::newRow("sign-in lead and reason")
            << loginFailureText(reply(401))
            << QStringLiteral("로그인하지 못했습니다. 이메일 또는 비밀번호가 올바르지 않습니다.");
        QTest::newRow("list fetch, 403")
            << Norvik::Hub::listFetchFailureText(reply(403)) << QStringLiteral("이 목록을 볼 권한이 없습니다.");
        QTest::newRow("direct connect, unknown ID")
            << Norvik::Hub::NRDirectConnect::claimFailureText(reply(404, QStringLiteral("DEVICE_NOT_FOUND")))
            << QStringLiteral("장치를 추가하지 못했습니다. 이 Connection ID로 알려진 장치가 없습니다. "
                              "그 PC 홈 화면의 ID를 확인해주세요.");
        QTest::newRow("gateway, 403")
            << Norvik::Network::NRGuacClient::prepareErrorText(403, QString())
            << QStringLiteral("이 계정으로는 원격 연결을 열 수 없습니다.");
        // NRTesselApp::tr looks the text up under the class's own context.
        QTest::newRow("application object's class context")
            << NRTesselApp::tr("Ready") << QStringLiteral("준비됨");
        // The skip message's source is already Korean: the catalogue gives it back unchanged, with
        // the address placed in front.
        QTest::newRow("Korean source reads the same")
            << bulkRegisterSkipMessage(QStringLiteral("not-allowed"), QStringLiteral("10.0.0.5"))
            << QStringLiteral("10.0.0.5: 이 서버는 이 주소에 접속하지 않습니다. 주소를 확인하세요.");
    }

    void translatesUnderTheCodesContexts()
    {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(shown, expected);
    }
};

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
