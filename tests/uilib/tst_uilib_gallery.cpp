// The gallery of Norvik.Ui controls as a program under this test's display,
// worked as a person works it: the pointer and keys through the UI driver
// (xdotool, openbox), controls found on the accessibility bus. What the
// controls report shows on the gallery's "events" line.

#include "NRUiDriver.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

const QString kApplication = QStringLiteral("Norvik UI Gallery");

} // namespace

class TestUiLibGallery : public QObject
{
    Q_OBJECT

private:
    // Waits for the events line to read exactly `line`.
    bool expectEvent(const QString &line, int timeoutMs = 10000)
    {
        const QString pattern = QStringLiteral("^events: ") + QRegularExpression::escape(line) + QLatin1Char('$');
        return !m_driver.findMatching(QStringLiteral("label"), pattern, timeoutMs).isEmpty();
    }
    // The driver's pointer move waits for the pointer to arrive, which it
    // never does when it is there already (a control renamed under it, the
    // same spot clicked twice): it starts from the corner each time.
    bool click(const QString &role, const QString &name)
    {
        return m_driver.moveTo(1, 1) && m_driver.click(role, name);
    }
    QByteArray why()
    {
        return (m_driver.lastError() + QLatin1Char('\n') + m_driver.tree()).toUtf8();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_driver.start(), qPrintable(m_driver.lastError()));
        QProcessEnvironment env = NRUiDriver::accessibilityEnvironment();
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        m_gallery.setProcessEnvironment(env);
        m_gallery.setProcessChannelMode(QProcess::ForwardedChannels);
        m_gallery.start(QStringLiteral(NR_BINARY_DIR "/tests/uilib/nr_uilib_gallery"), {QStringLiteral("en")});
        QVERIFY2(m_gallery.waitForStarted(), qPrintable(m_gallery.errorString()));
        QVERIFY(m_driver.setApplication(kApplication));
        QVERIFY2(!m_driver.find(QStringLiteral("label"), QStringLiteral("events: "), 60000).isEmpty(), why());
    }

    void cleanupTestCase()
    {
        m_gallery.terminate();
        if (!m_gallery.waitForFinished(20000)) {
            m_gallery.kill();
            m_gallery.waitForFinished(5000);
        }
    }

    // A choice by pointer; then a click outside the open list closes it and
    // reaches nothing beneath; the next click there does.
    void dropdown()
    {
        const QString combo = QStringLiteral("combo box");
        const QString item = QStringLiteral("list item");
        QVERIFY2(click(combo, QStringLiteral("Operating system")), why());
        QVERIFY2(click(item, QStringLiteral("Debian 12")), why());
        QVERIFY2(expectEvent(QStringLiteral("selected linux")), why());
        QVERIFY2(m_driver.waitGone(item, QStringLiteral("Windows 11")), why());

        QVERIFY2(click(combo, QStringLiteral("Debian 12")), why());
        QVERIFY2(!m_driver.find(item, QStringLiteral("Windows 11")).isEmpty(), why());
        QVERIFY2(click(QStringLiteral("push button"), QStringLiteral("Beneath")), why());
        QVERIFY2(m_driver.waitGone(item, QStringLiteral("Windows 11")), why());
        QVERIFY2(expectEvent(QStringLiteral("selected linux")), why());
        QVERIFY2(click(QStringLiteral("push button"), QStringLiteral("Beneath")), why());
        QVERIFY2(expectEvent(QStringLiteral("beneath clicked")), why());
    }

    void textField()
    {
        QVERIFY2(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Device name"), QStringLiteral("pc-7")),
                 why());
        QVERIFY2(expectEvent(QStringLiteral("text pc-7")), why());
        QVERIFY2(click(QStringLiteral("push button"), QStringLiteral("Show password")), why());
        QVERIFY2(!m_driver.find(QStringLiteral("push button"), QStringLiteral("Hide password")).isEmpty(), why());
        QVERIFY2(click(QStringLiteral("push button"), QStringLiteral("Hide password")), why());
        QVERIFY2(!m_driver.find(QStringLiteral("push button"), QStringLiteral("Show password")).isEmpty(), why());
    }

    // Typing gives one debounced report of the whole word; the clear button
    // reports the empty text.
    void searchField()
    {
        QVERIFY2(m_driver.typeInto(QStringLiteral("text"), QStringLiteral("Search devices"), QStringLiteral("abc")),
                 why());
        QVERIFY2(expectEvent(QStringLiteral("search abc")), why());
        QVERIFY2(click(QStringLiteral("push button"), QStringLiteral("Clear search")), why());
        QVERIFY2(expectEvent(QStringLiteral("search ")), why());
        QVERIFY2(m_driver.waitGone(QStringLiteral("push button"), QStringLiteral("Clear search")), why());
    }

    void emptyStateAction()
    {
        QVERIFY2(click(QStringLiteral("push button"), QStringLiteral("Add device")), why());
        QVERIFY2(expectEvent(QStringLiteral("action clicked")), why());
    }

private:
    NRUiDriver m_driver;
    QProcess m_gallery;
};

QTEST_MAIN(TestUiLibGallery)
#include "tst_uilib_gallery.moc"
