// The settings page's reading of a typed server address: what it accepts,
// what it puts in front, and when an address names another server.
#include "Console/NRSettingsManager.h"
#include "Norvik/Core/NRConfig.h"

#include <QObject>
#include <QTest>

using Norvik::Hub::NRSettingsManager;

// Each test pair below is a QtTest data table and its check; every row runs the check on its own,
// with a fresh NRSettingsManager.
class TstSettingsServerAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("taken");
        QTest::newRow("host and port get https") << "192.168.1.100:7701" << "https://192.168.1.100:7701";
        QTest::newRow("surrounding blanks") << "  tessel.example.com  " << "https://tessel.example.com";
        QTest::newRow("http kept") << "http://10.0.0.5:7701/" << "http://10.0.0.5:7701/";
        QTest::newRow("https with path") << "https://h.example/api/v1" << "https://h.example/api/v1";
        QTest::newRow("upper-case scheme") << "HTTPS://h.example" << "HTTPS://h.example";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks") << "   " << "";
        QTest::newRow("other scheme") << "ftp://h.example" << "";
        QTest::newRow("no host") << "https://" << "";
        QTest::newRow("no host, path only") << "https:///api/v1" << "";
        QTest::newRow("space inside") << "my server:7701" << "";
        QTest::newRow("file address") << "file:///etc/passwd" << "";
        QTest::newRow("script") << "javascript:alert(1)" << "";
    }
    void fromInput()
    {
        QFETCH(QString, typed);
        QFETCH(QString, taken);
        // The address check is exercised with both constructor arguments null.
        NRSettingsManager settings(nullptr, nullptr);
        QCOMPARE(settings.serverAddressFromInput(typed), taken);
    }

    // Trailing slashes and an /api/v1 ending do not make an address another server; a change of
    // host, port or scheme does. With no current address, any address counts as another server.
    void otherServer_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("other");
        QTest::newRow("same text") << "https://a.example" << "https://a.example" << false;
        QTest::newRow("trailing slashes") << "https://a.example" << "https://a.example//" << false;
        QTest::newRow("api ending") << "https://a.example/" << "https://a.example/api/v1" << false;
        QTest::newRow("other host") << "https://a.example" << "https://b.example" << true;
        QTest::newRow("other port") << "https://a.example:7701" << "https://a.example:7702" << true;
        QTest::newRow("other scheme") << "http://a.example" << "https://a.example" << true;
        QTest::newRow("from no server") << "" << "https://a.example" << true;
    }
    void otherServer()
    {
        QFETCH(QString, current);
        QFETCH(QString, address);
        QFETCH(bool, other);
        QObject app;
        // The current address comes from the app object's serverUrl property. The shared config
        // singleton's server.url is emptied first, so each row starts from the same config state
        // whatever an earlier row left there.
        app.setProperty("serverUrl", current);
        Norvik::Core::NRConfig::instance()->setValue(QStringLiteral("server.url"), QString());
        NRSettingsManager settings(nullptr, &app);
        QCOMPARE(settings.isOtherServer(address), other);
    }
};

QTEST_GUILESS_MAIN(TstSettingsServerAddress)
#include "tst_settings_server_address.moc"
