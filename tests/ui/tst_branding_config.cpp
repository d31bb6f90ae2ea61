// Branding: JSON import and export in a table of cases, the write-through copy
// in branding.ini and its reading back by the next object, the writers' and
// the reset's signal rules.

#include "Norvik/Ui/NRBrandingConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using Norvik::Ui::NRBrandingConfig;

namespace {

// Returns the top-level object of the text. Text that fails to parse, or that holds an array,
// gives an empty object, and a table row would then treat it like {}.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The export of an untouched object has seven keys and no headerBgColor key; the rows show
// headerBgColor appearing only once a header colour has been set.
const char *kDefaults = "{\"appName\":\"Norvik Tessel\",\"logoUrl\":\"\",\"faviconUrl\":\"\",\"primaryColor\":\"#d8242f\", \"accentColor\":\"#e8333e\",\"supportEmail\":\"\",\"supportUrl\":\"\"}";

} // namespace

class TestBrandingConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Set once before any test function runs, so every NRBrandingConfig in the run, including each
    // read-back object, sees the same organisation and application names.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Norvik Tessel"));
    }

    // Without this, a new object would start from whatever the previous function or table row
    // wrote through to branding.ini, not from the defaults.
    void init() { QFile::remove(NRBrandingConfig::brandingFilePath()); }

    void loadFromJson_data()
    {
        QTest::addColumn<QJsonObject>("before"); // applied first, from the defaults
        QTest::addColumn<QJsonObject>("input");
        // Both the value loadFromJson returns and whether brandingChanged fires exactly once
        // (true) or not at all (false).
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QJsonObject>("exported");
        QTest::addColumn<bool>("isDefault");

        // A default-constructed QJsonObject is empty, and loadFromJson() below takes an empty
        // before-object to mean that no preparatory load is applied.
        const QJsonObject none;
        QTest::newRow("empty object") << none << json("{}") << false << json(kDefaults) << true;
        // An empty appName is ignored rather than stored, so the name stays at its default and
        // nothing is reported as changed.
        QTest::newRow("empty app name is ignored") << none << json("{\"appName\":\"\"}") << false << json(kDefaults)
                                                   << true;
        // A value equal to the colour already in force is no change: the load returns false and
        // emits no signal.
        QTest::newRow("default colour in lower case") << none << json("{\"primaryColor\":\"#d8242f\"}") << false
                                                      << json(kDefaults) << true;
        // Text that QColor cannot parse, like a value of another JSON type in the next row, is
        // dropped without a change, and the defaults stay in force.
        QTest::newRow("unparsable colour") << none << json("{\"primaryColor\":\"reddish\"}") << false
                                           << json(kDefaults) << true;
        QTest::newRow("colour that is not a string") << none << json("{\"accentColor\":12}") << false
                                                     << json(kDefaults) << true;
        // Every key at once: colours come back as lower-case #rrggbb and the named colour
        // steelblue as #4682b4. headerBgColor appears in the export, and the input's isDefault key
        // is neither exported nor able to keep isDefault() true.
        QTest::newRow("all values")
            << none
            << json("{\"appName\":\"Acme Desk\",\"logoUrl\":\"https://acme.example/logo.svg\",\"faviconUrl\":\"/f.ico\", \"primaryColor\":\"#0A0B0C\",\"accentColor\":\"steelblue\",\"headerBgColor\":\"#112233\", \"supportEmail\":\"help@acme.example\",\"supportUrl\":\"https://acme.example/help\",\"isDefault\":true}")
            << true
            << json("{\"appName\":\"Acme Desk\",\"logoUrl\":\"https://acme.example/logo.svg\",\"faviconUrl\":\"/f.ico\", \"primaryColor\":\"#0a0b0c\",\"accentColor\":\"#4682b4\",\"headerBgColor\":\"#112233\", \"supportEmail\":\"help@acme.example\",\"supportUrl\":\"https://acme.example/help\"}")
            << false;
        // Unlike appName and headerBgColor, an empty logoUrl is taken and clears the earlier logo.
        // The export then equals the defaults again, yet isDefault() stays false.
        QTest::newRow("clearing a logo") << json("{\"logoUrl\":\"/logo.png\"}") << json("{\"logoUrl\":\"\"}") << true
                                         << json(kDefaults) << false;
        QTest::newRow("same logo again") << json("{\"logoUrl\":\"/logo.png\"}") << json("{\"logoUrl\":\"/logo.png\"}")
                                         << false
                                         << json("{\"appName\":\"Norvik Tessel\",\"logoUrl\":\"/logo.png\",\"faviconUrl\":\"\", \"primaryColor\":\"#d8242f\",\"accentColor\":\"#e8333e\", \"supportEmail\":\"\",\"supportUrl\":\"\"}")
                                         << false;
        // An empty header colour leaves the earlier #102030 in place and does not count as a
        // change.
        QTest::newRow("empty header colour keeps it") << json("{\"headerBgColor\":\"#102030\"}")
                                                      << json("{\"headerBgColor\":\"\"}") << false
                                                      << json("{\"appName\":\"Norvik Tessel\",\"logoUrl\":\"\", \"faviconUrl\":\"\",\"primaryColor\":\"#d8242f\", \"accentColor\":\"#e8333e\",\"headerBgColor\":\"#102030\", \"supportEmail\":\"\",\"supportUrl\":\"\"}")
                                                      << false;
        // QColor reads #80112233 as alpha 0x80 with the colour #112233. The export drops the
        // alpha, yet the load still counts as a change from the default.
        QTest::newRow("alpha is not exported") << none << json("{\"primaryColor\":\"#80112233\"}") << true
                                               << json("{\"appName\":\"Norvik Tessel\",\"logoUrl\":\"\",\"faviconUrl\":\"\", \"primaryColor\":\"#112233\",\"accentColor\":\"#e8333e\", \"supportEmail\":\"\",\"supportUrl\":\"\"}")
                                               << false;
    }

    // Each case on a fresh object; the export, then a second object reading
    // the file back exports the same.
    void loadFromJson()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, input);
        QFETCH(bool, changed);
        QFETCH(QJsonObject, exported);
        QFETCH(bool, isDefault);
        {
            NRBrandingConfig branding;
            if (!before.isEmpty())
                QVERIFY(branding.loadFromJson(before));
            // Made after the before-load, so only the emission caused by input is counted.
            QSignalSpy spy(&branding, &NRBrandingConfig::brandingChanged);
            QCOMPARE(branding.loadFromJson(input), changed);
            QCOMPARE(spy.count(), changed ? 1 : 0);
            QCOMPARE(branding.saveToJson(), exported);
            QCOMPARE(branding.isDefault(), isDefault);
        }
        // Built after the first object's scope has closed, so it can only learn the state from
        // branding.ini.
        NRBrandingConfig readBack;
        // Only rows that wrote something are read back. The other rows leave no file, as writers()
        // shows for a setter given an unchanged value.
        if (!before.isEmpty() || changed) {
            QCOMPARE(readBack.saveToJson(), exported);
            QCOMPARE(readBack.isDefault(), isDefault);
        }
        // What one object exports, another imports to the same state.
        QFile::remove(NRBrandingConfig::brandingFilePath());
        // Loading the exported object into a fresh object must give the same export, lower-case
        // colours included. The return value is not checked because it is false whenever the
        // export equals the defaults.
        NRBrandingConfig other;
        other.loadFromJson(exported);
        QCOMPARE(other.saveToJson(), exported);
    }

    void storedForm()
    {
        {
            // The inner scope destroys the object before the file is opened, so the checks see
            // only what the setters wrote through.
            NRBrandingConfig branding;
            branding.setPrimaryColor(QColor(0xAB, 0xCD, 0xEF));
            branding.setSupportEmail(QStringLiteral("a@b.example"));
        }
        QSettings stored(NRBrandingConfig::brandingFilePath(), QSettings::IniFormat);
        stored.beginGroup(QStringLiteral("branding"));
        QCOMPARE(stored.value(QStringLiteral("primaryColor")).toString(), QStringLiteral("#abcdef"));
        QCOMPARE(stored.value(QStringLiteral("accentColor")).toString(), QStringLiteral("#e8333e"));
        // An unset header colour reads back as an empty string, whether the key holds an empty
        // value or is absent.
        QCOMPARE(stored.value(QStringLiteral("headerBgColor")).toString(), QString());
        QCOMPARE(stored.value(QStringLiteral("appName")).toString(), QStringLiteral("Norvik Tessel"));
        QCOMPARE(stored.value(QStringLiteral("supportEmail")).toString(), QStringLiteral("a@b.example"));
        // Setting a colour and an email stores isDefault as false.
        QCOMPARE(stored.value(QStringLiteral("isDefault")).toBool(), false);
    }

    void writers()
    {
        NRBrandingConfig branding;
        QSignalSpy spy(&branding, &NRBrandingConfig::brandingChanged);
        // Setting the accent to its default value emits nothing, leaves the object default and
        // writes no file.
        branding.setAccentColor(QColor(0xE8, 0x33, 0x3E));
        QCOMPARE(spy.count(), 0);
        QVERIFY(branding.isDefault());
        QVERIFY(!QFile::exists(NRBrandingConfig::brandingFilePath()));

        // A handler may read the values again: the lock is released first.
        QString seen;
        // The lambda captures by reference and runs inside setAppName's emission, reading the name
        // back from the same object.
        connect(&branding, &NRBrandingConfig::brandingChanged, this, [&] { seen = branding.appName(); });
        branding.setAppName(QStringLiteral("Acme"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(seen, QStringLiteral("Acme"));
        QVERIFY(!branding.isDefault());

        // The reset returns the name to the default and emits once.
        branding.resetToDefaults();
        QCOMPARE(spy.count(), 2);
        QVERIFY(branding.isDefault());
        QCOMPARE(branding.appName(), QStringLiteral("Norvik Tessel"));
        // Unlike the setters, a reset on an object that is already default still emits, so the
        // count reaches three. The header colour is then an invalid QColor, that is, unset.
        branding.resetToDefaults();
        QCOMPARE(spy.count(), 3);
        QVERIFY(!branding.headerBgColor().isValid());
    }
};

// Expands to a main that builds a QCoreApplication and runs this class, so no GUI application is
// needed.
QTEST_GUILESS_MAIN(TestBrandingConfig)
#include "tst_branding_config.moc"
