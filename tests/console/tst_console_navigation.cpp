// Page navigation: the page, the detail device, the back history and the
// exact signals of every step.
#include "Console/NRNavigationController.h"

#include <QSignalSpy>
#include <QTest>

using Norvik::Hub::NRNavigationController;

namespace {

// Records the controller's signals in the order they came.
struct SignalLog
{
    // Signal names in arrival order; steps() clears this list before each step, so after the loop
    // it holds only the signals of the last step.
    QStringList names;
    // The connections have no context object, so they stay live as long as nav does; each test
    // declares the log right after nav, in the same scope.
    explicit SignalLog(NRNavigationController &nav)
    {
        QObject::connect(&nav, &NRNavigationController::currentPageChanged, [this] { names << QStringLiteral("page"); });
        QObject::connect(&nav, &NRNavigationController::deviceDetailIdChanged, [this] { names << QStringLiteral("device"); });
        QObject::connect(&nav, &NRNavigationController::historyChanged, [this] { names << QStringLiteral("history"); });
    }
};

} // namespace

// Table-driven checks of NRNavigationController, each on a fresh controller: what a sequence of
// steps leaves behind, and how page numbers map to names and management tabs.
class TestConsoleNavigation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Steps: "go N", "open ID", "back". After them: page, device, can go back,
    // and the signals of the last step.
    void steps_data()
    {
        // Rows list the steps in order; "lastSignals" is compared as an exact ordered list, so an
        // extra, missing or reordered signal fails the row.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("canGoBack");
        QTest::addColumn<QStringList>("lastSignals");
        QTest::newRow("start") << QStringList{} << 0 << QString() << false << QStringList{};
        // Navigating to the page already shown emits nothing and pushes no history, so canGoBack
        // stays false.
        QTest::newRow("same page") << QStringList{"go 0"} << 0 << QString() << false << QStringList{};
        QTest::newRow("to devices") << QStringList{"go 2"} << 2 << QString() << true << QStringList{"page", "history"};
        // Page 3 can be reached with navigateTo alone, and the detail id then stays empty.
        QTest::newRow("page 3 without device") << QStringList{"go 3"} << 3 << QString() << true
                                               << QStringList{"page", "history"};
        QTest::newRow("open device") << QStringList{"go 2", "open A"} << 3 << "A" << true
                                     << QStringList{"page", "device", "history"};
        // Opening the device already shown is a no-op: the second step emits no signals at all.
        QTest::newRow("open shown device") << QStringList{"open A", "open A"} << 3 << "A" << true << QStringList{};
        // Opening another device while on page 3 still emits "page" first, even though the page
        // number stays 3, and it pushes page 3 onto the history.
        QTest::newRow("open other device") << QStringList{"open A", "open B"} << 3 << "B" << true
                                           << QStringList{"page", "device", "history"};
        // Leaving the detail page clears the id first, so "device" comes before "page" here, the
        // reverse of opening a device.
        QTest::newRow("leave detail") << QStringList{"open A", "go 4"} << 4 << QString() << true
                                      << QStringList{"device", "page", "history"};
        QTest::newRow("back from detail") << QStringList{"go 2", "open A", "back"} << 2 << QString() << true
                                          << QStringList{"device", "page", "history"};
        // History after the steps is [0, 3]; back pops 3, so the page stays 3 but "page" is still
        // emitted, the id B is kept, and canGoBack stays true because 0 remains.
        QTest::newRow("back to earlier detail keeps later id")
            << QStringList{"open A", "open B", "back"} << 3 << "B" << true << QStringList{"page", "history"};
        QTest::newRow("back to start") << QStringList{"go 2", "back"} << 0 << QString() << false
                                       << QStringList{"page", "history"};
        // Back with an empty history emits nothing and keeps page 0.
        QTest::newRow("back with empty history") << QStringList{"back"} << 0 << QString() << false << QStringList{};
        // Page numbers are not range-checked: 12 is accepted and pushed like any page.
        QTest::newRow("unknown page") << QStringList{"go 12"} << 12 << QString() << true << QStringList{"page", "history"};
    }
    void steps()
    {
        QFETCH(QStringList, steps);
        NRNavigationController nav;
        SignalLog log(nav);
        // Each step reads "verb argument"; any verb other than "go" or "open" is taken as back.
        for (const QString &step : steps) {
            log.names.clear();
            const QStringList parts = step.split(QLatin1Char(' '));
            if (parts[0] == QLatin1String("go"))
                nav.navigateTo(parts[1].toInt());
            else if (parts[0] == QLatin1String("open"))
                nav.navigateToDeviceDetail(parts[1]);
            else
                nav.goBack();
        }
        QTEST(nav.currentPage(), "page");
        QTEST(nav.deviceDetailId(), "device");
        QTEST(nav.canGoBack(), "canGoBack");
        QTEST(log.names, "lastSignals");
    }

    // A handler on currentPageChanged that reads deviceDetailId must already see the new id, which
    // the order "page" before "device" in the table would otherwise leave open.
    void detailIdIsSetBeforeThePageSignal()
    {
        NRNavigationController nav;
        QString seen;
        connect(&nav, &NRNavigationController::currentPageChanged, this, [&] { seen = nav.deviceDetailId(); });
        nav.navigateToDeviceDetail(QStringLiteral("dev-1"));
        QCOMPARE(seen, QStringLiteral("dev-1"));
    }

    // Names and the management flag for a sample of pages; anything outside the known range,
    // negative or too large, reads as "Unknown" and is not a management page.
    void pageNames_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("management");
        QTest::newRow("0") << 0 << "Login" << false;
        QTest::newRow("1") << 1 << "Dashboard" << true;
        QTest::newRow("3") << 3 << "DeviceDetail" << false;
        QTest::newRow("5") << 5 << "SessionViewer" << false;
        QTest::newRow("8") << 8 << "Settings" << false;
        QTest::newRow("9") << 9 << "Endpoints" << true;
        QTest::newRow("12") << 12 << "Unknown" << false;
        QTest::newRow("-1") << -1 << "Unknown" << false;
    }
    void pageNames()
    {
        QFETCH(int, page);
        NRNavigationController nav;
        // For row 0 this navigates to the page already shown, so the name is read without any
        // change of page.
        nav.navigateTo(page);
        QTEST(nav.currentPageName(), "name");
        QTEST(nav.onManagementPage(), "management");
    }

    // Tab index of each management page; the detail page 3 and the login page 0 have no tab and
    // give -1.
    void tabs_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("tab");
        QTest::newRow("dashboard") << 1 << 0;
        QTest::newRow("devices") << 2 << 0;
        QTest::newRow("sessions") << 4 << 1;
        QTest::newRow("users") << 6 << 2;
        QTest::newRow("audit") << 7 << 3;
        QTest::newRow("endpoints") << 9 << 4;
        QTest::newRow("detail") << 3 << -1;
        QTest::newRow("login") << 0 << -1;
    }
    void tabs()
    {
        QFETCH(int, page);
        QFETCH(int, tab);
        NRNavigationController nav;
        QCOMPARE(nav.managementTabOf(page), tab);
    }

    // Inverse of managementTabOf: the five tabs 0 to 4 map back to their pages, and one past
    // either end gives -1.
    void pagesOfTabs()
    {
        NRNavigationController nav;
        const QList<int> pages{2, 4, 6, 7, 9};
        for (int tab = 0; tab < 5; ++tab)
            QCOMPARE(nav.managementPageOf(tab), pages[tab]);
        QCOMPARE(nav.managementPageOf(5), -1);
        QCOMPARE(nav.managementPageOf(-1), -1);
    }
};

// Runs under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestConsoleNavigation)
#include "tst_console_navigation.moc"
