#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

// A step of `driver` in a test function; on failure the driver's reason and
// what shows on its display.
#define NR_DRIVE_WITH(driver, step)                                                                                    \
    do {                                                                                                               \
        if (!(step)) {                                                                                                 \
            const QByteArray why =                                                                                     \
                (QStringLiteral(#step "\n") + (driver).lastError() + QLatin1Char('\n') + (driver).tree()).toUtf8();   \
            QFAIL(why.constData());                                                                                    \
        }                                                                                                              \
    } while (false)
// The same for a test whose driver is its member m_driver.
#define NR_DRIVE(step) NR_DRIVE_WITH(m_driver, step)

// The UI driver (nr_ui_driver.py beside this file) as a process that a Qt Test
// asks things: it finds controls of the programs on the test's display by
// AT-SPI role and accessible name, presses and clicks them, reads them and
// types into them. The program under test runs with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (accessibilityEnvironment()). The driver
// starts the accessibility bus and a window manager when it starts.
//
// Every call waits with the event loop running, so the test process may drive
// its own windows too. A failed call returns false / an empty value and leaves
// the reason in lastError().
class NRUiDriver
{
public:
    NRUiDriver();
    ~NRUiDriver();
    NRUiDriver(const NRUiDriver &) = delete;
    NRUiDriver &operator=(const NRUiDriver &) = delete;

    // The display and session bus to drive, when not the test's own (a second
    // PC of the test); set before start().
    void setEnvironment(const QProcessEnvironment &environment) { m_process.setProcessEnvironment(environment); }
    // Starts the driver; false with lastError() when it cannot run here.
    bool start(int timeoutMs = 30000);
    // Looks only in the application of that accessible name (Qt: the
    // application name); empty looks in all.
    bool setApplication(const QString &applicationName);

    // The control's role, name, description, text, screen extents (x, y,
    // width, height), states (focused, enabled, checked) and actions; an
    // empty object when none shows within the timeout.
    QJsonObject find(const QString &role, const QString &name, int timeoutMs = 10000);
    QJsonObject findMatching(const QString &role, const QString &pattern, int timeoutMs = 10000);
    QJsonArray findAll(const QString &role, const QString &name = QString());
    QJsonArray findAllMatching(const QString &role, const QString &pattern);
    // Every showing control whose role takes a press (push button, toggle,
    // check box, radio button, link, menu item, page tab, switch), from one
    // walk: role, name, actions, window (the top-level window's role and
    // name) and list (the list it is an entry of, empty when none).
    QJsonArray pressables();
    bool waitGone(const QString &role, const QString &name, int timeoutMs = 10000);
    // The control's text (its accessible text, else its name).
    QString read(const QString &role, const QString &name, int timeoutMs = 10000);
    // The control's press action, as a screen reader runs it.
    bool press(const QString &role, const QString &name, int timeoutMs = 10000);
    bool pressMatching(const QString &role, const QString &pattern, int timeoutMs = 10000);
    // The pointer: a click in the control's middle, at a point, a move.
    bool click(const QString &role, const QString &name, int timeoutMs = 10000);
    // Clicks the control until `took` shows that the click came through (five
    // clicks at most, each given ten seconds to show): a click may come
    // while the control's page still slides in, which drops presses though
    // the bus already reports the page in place.
    bool clickUntil(const QString &role, const QString &name, const std::function<bool()> &took);
    bool clickAt(int x, int y, int button = 1);
    bool moveTo(int x, int y);
    // Turns the wheel at a point (button 5 towards a row's or list's end, 4
    // towards its start) until the control shows, as a person scrolls to a
    // control out of view; at most `turns` notches.
    bool wheelUntilShown(const QString &role, const QString &name, int x, int y, int button = 5, int turns = 40);
    // Key presses on the focused window, in xdotool's names ("Return", "ctrl+a").
    bool key(const QStringList &keys);
    // Clicks the field, selects what it holds and types the text.
    bool typeInto(const QString &role, const QString &name, const QString &text, int timeoutMs = 10000);
    // Every control as an indented list of role and name, for failure messages.
    QString tree();
    // Every control of the application, shown or not, as what any program of
    // the session can read of it: role, name, description, the text of its
    // text interface, its value and its attributes ("depth", "role", "name",
    // "description", "text", "value", "attributes"); empty on failure.
    QJsonArray texts(int timeoutMs = 30000);
    // Keeps, from now on, the events of those kinds (AT-SPI names, such as
    // "object:text-changed") that the programs send, as a screen reader
    // following the typing does; events() hands over what was kept since its
    // last call ("type", "role", "name", "detail1", "detail2", "data").
    bool listen(const QStringList &kinds = {QStringLiteral("object:text-changed")});
    QJsonArray events();

    QString lastError() const { return m_lastError; }

    // The environment a program under test needs to show itself to the driver.
    static QProcessEnvironment accessibilityEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

private:
    bool call(QJsonObject request, QJsonValue *result, int timeoutMs);
    QJsonObject findBy(const QString &role, const QString &text, const QString &match, int timeoutMs);
    bool readAnswer(QJsonObject *answer, int timeoutMs);

    QProcess m_process;
    QByteArray m_buffer;
    QString m_lastError;
    int m_nextId = 1;
};
