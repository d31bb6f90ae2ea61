// Language switching without a Korean catalogue (as every C++ test that
// compares English texts runs): Korean cannot load, so the program reads and
// stores "en"; the switch's signal, stored value and the retranslation of
// registered QML engines, each once and in order of registration.

#include "Norvik/Ui/NRI18nManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using Norvik::Ui::NRI18nManager;

// Notes which engine's translated binding was evaluated.
class EvaluationLog : public QObject
{
    Q_OBJECT

public:
    // Holds names in the order the QML bindings evaluated. Both engines share this one list, and
    // the test clears it before each switch it checks.
    QStringList entries;
    // Returns an empty string so that each label equals the translation alone.
    Q_INVOKABLE QString hit(const QString &name)
    {
        entries.append(name);
        return {};
    }
};

class TestI18nManager : public QObject
{
    Q_OBJECT

    EvaluationLog m_log;

    // The settings file where the test expects the manager to store the language.
    static QString storePath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/Norvik/Tessel.conf");
    }

    static QByteArray storedBytes()
    {
        QFile file(storePath());
        // "<absent>" tells a missing file apart from an empty one when bytes are compared.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
    }

    // An engine holding one object whose translated text notes every evaluation.
    std::unique_ptr<QQmlEngine> makeEngine(const QString &name, std::unique_ptr<QObject> &root)
    {
        auto engine = std::make_unique<QQmlEngine>();
        // Each engine exposes the same m_log, so entries from both engines land in one list, told
        // apart by the name placed in the QML text.
        engine->rootContext()->setContextProperty(QStringLiteral("evaluationLog"), &m_log);
        QQmlComponent component(engine.get());
        // The label binding calls hit() and then qsTranslate. When an engine retranslates, the
        // binding is evaluated again and appends its name again.
        component.setData(QStringLiteral("import QtQml\nQtObject { property string label: evaluationLog.hit(\"%1\") + "
                                         "qsTranslate(\"NRActionFailure\", \"Error\") }")
                              .arg(name)
                              .toUtf8(),
                          QUrl());
        // create() yields null if the QML fails; the caller checks the root before using it. The
        // root is owned by the caller's unique_ptr, not by the engine.
        root.reset(component.create());
        return engine;
    }

private Q_SLOTS:
    // Before anything else constructs the manager: nothing stored, no catalogue.
    void firstStart()
    {
        // Relies on running first, since Qt runs test functions in declaration order, and on no
        // settings file being left from an earlier run.
        QVERIFY(!QFile::exists(storePath()));
        NRI18nManager *i18n = NRI18nManager::instance();
        QCOMPARE(i18n->language(), QStringLiteral("en"));
        QCOMPARE(i18n->supportedLanguages(), (QStringList{QStringLiteral("ko"), QStringLiteral("en")}));
        // Lets queued work run, so that a deferred write would show up in the check below.
        QCoreApplication::processEvents();
        QVERIFY2(!QFile::exists(storePath()), "construction writes nothing");
        QCOMPARE(QCoreApplication::translate("NRActionFailure", "Error"), QStringLiteral("Error"));
    }

    void labels_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shortLabel");
        // Only the exact codes ko and en have labels. Any other code, including KO, is echoed as
        // its own label, and its short label is the code in upper case.
        QTest::newRow("ko") << "ko" << QStringLiteral("한국어") << "KO";
        QTest::newRow("en") << "en" << "English" << "EN";
        QTest::newRow("unknown") << "fr" << "fr" << "FR";
        QTest::newRow("upper case") << "KO" << "KO" << "KO";
        QTest::newRow("empty") << "" << "" << "";
    }

    void labels()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QFETCH(QString, shortLabel);
        QCOMPARE(NRI18nManager::instance()->languageLabel(code), label);
        QCOMPARE(NRI18nManager::instance()->languageShortLabel(code), shortLabel);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("code");
        // A switch to the current language, to an unsupported code, to a code in other casing or
        // to an empty code is refused.
        QTest::newRow("current") << "en";
        QTest::newRow("unsupported") << "fr";
        QTest::newRow("upper case") << "KO";
        QTest::newRow("empty") << "";
    }

    void refused()
    {
        QFETCH(QString, code);
        NRI18nManager *i18n = NRI18nManager::instance();
        // The bytes are taken before the attempt, so a refused switch that altered the file's
        // content fails the comparison.
        const QByteArray before = storedBytes();
        QSignalSpy spy(i18n, &NRI18nManager::languageChanged);
        QVERIFY(!i18n->switchLanguage(code));
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(i18n->language(), QStringLiteral("en"));
        QCOMPARE(storedBytes(), before);
    }

    // Korean without its catalogue: the switch happens (signal, retranslation,
    // true) but the language in force, and stored, is English.
    void failedLoadStoresEnglish()
    {
        NRI18nManager *i18n = NRI18nManager::instance();
        std::unique_ptr<QObject> firstRoot;
        std::unique_ptr<QObject> secondRoot;
        auto first = makeEngine(QStringLiteral("first"), firstRoot);
        auto second = makeEngine(QStringLiteral("second"), secondRoot);
        QVERIFY(firstRoot && secondRoot);
        // first is registered twice and a null pointer once. The expected log holds first and
        // second once each, so duplicates and null add no retranslation.
        i18n->registerEngine(first.get());
        i18n->registerEngine(second.get());
        i18n->registerEngine(first.get());
        i18n->registerEngine(nullptr);
        // Drops the entries written when the engines first evaluated their labels.
        m_log.entries.clear();
        const QMetaObject::Connection note =
            connect(i18n, &NRI18nManager::languageChanged, this, [this] { m_log.entries.append(QStringLiteral("signal")); });

        // Returns true although Korean cannot load; the language in force stays en.
        QVERIFY(i18n->switchLanguage(QStringLiteral("ko")));
        QCOMPARE(i18n->language(), QStringLiteral("en"));
        // The signal comes before both retranslations, and the engines follow in order of
        // registration.
        QCOMPARE(m_log.entries, (QStringList{QStringLiteral("signal"), QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(firstRoot->property("label").toString(), QStringLiteral("Error"));
        // QTRY_VERIFY keeps processing events until the check passes or its timeout ends, so a
        // store written later still counts.
        QTRY_VERIFY(storedBytes().contains("language=en"));
        QSettings stored(storePath(), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("ui/language")).toString(), QStringLiteral("en"));

        // An engine gone since it was registered is passed over.
        secondRoot.reset();
        // The root goes first, then its engine. second stays registered but is now destroyed.
        second.reset();
        m_log.entries.clear();
        // Korean is accepted again because the language in force is still en.
        QVERIFY(i18n->switchLanguage(QStringLiteral("ko")));
        QCOMPARE(m_log.entries, (QStringList{QStringLiteral("signal"), QStringLiteral("first")}));
        disconnect(note);
        // The root is released while its engine still exists.
        firstRoot.reset();
    }
};

QTEST_GUILESS_MAIN(TestI18nManager)
#include "tst_i18n_manager.moc"
