#include "Norvik/Platform/NRXMonitorList.h"

#include <QTest>

using Norvik::Platform::NRXMonitorList;

class TestXMonitorList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheTestScreen()
    {
        bool opened = false;
        const auto monitors = NRXMonitorList::read({}, &opened);
        QVERIFY(opened);
        QCOMPARE(monitors.size(), 1);
        QCOMPARE(monitors.first().geometry, QRect(0, 0, 1920, 1080));
        QCOMPARE(monitors.first().depth, 24);
        QVERIFY(!monitors.first().outputName.isEmpty());
    }

    void noDisplayGivesAnEmptyList()
    {
        bool opened = true;
        QVERIFY(NRXMonitorList::read(":4711", &opened).isEmpty());
        QVERIFY(!opened);
    }
};

QTEST_GUILESS_MAIN(TestXMonitorList)
#include "tst_xmonitorlist.moc"
