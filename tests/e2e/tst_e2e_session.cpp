// One PC sees and drives another. The receiving PC is the real program on a
// PC of its own inside this test (NRE2ePc: X server, bus, keyring, folders),
// registered by the administrator and approving automatically, with a window
// that paints a known pattern and reports the input it gets. The technician
// is the program's application object in this test process, signed in, its
// canvas in a window on this test's display, driven through the interface
// the session window uses.

#include "NRE2eReceiver.h"
#include "NRTestPolicy.h"
#include "e2e_pattern.h"

#include "App/NRTesselApp.h"
#include "Norvik/Core/NRConfig.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using Norvik::Core::NRConfig;
using namespace Norvik::Tessel;

class TestE2eSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void receiverIsOnlineWithItsPattern();

private:
    NRTestServer m_server;
    QString m_admin;
    NRE2eReceiver m_receiver;
};

void TestE2eSession::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    m_admin = m_server.adminToken();
    QVERIFY(!m_admin.isEmpty());
    const QString failure = m_receiver.start(m_server, m_admin, QStringLiteral("e2e-receiver"), QStringLiteral("E2E-RCV-234"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestE2eSession::cleanupTestCase()
{
    m_receiver.pc.reset();
}

// The receiver took its seeded identity: registered, not announced.
void TestE2eSession::receiverIsOnlineWithItsPattern()
{
    NRE2ePc &pc = *m_receiver.pc;
    QCOMPARE(pc.first(QStringLiteral("Device already registered")).value(QStringLiteral("deviceId")).toString(),
             m_receiver.device.id);
    QCOMPARE(m_receiver.connectionId, QStringLiteral("E2ERCV234"));
    QCOMPARE(pc.count(QStringLiteral("No device credentials found, starting announce/claim flow")), 0);
}

QTEST_MAIN(TestE2eSession)
#include "tst_e2e_session.moc"
