#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace Norvik::Hub {

// Which page of the main window is shown, the device of the detail page and
// the pages left behind (for the back step); maps pages to the management
// area's five tabs. Loads and shows nothing itself.
class NRNavigationController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int currentPage READ currentPage NOTIFY currentPageChanged)
    Q_PROPERTY(QString currentPageName READ currentPageName NOTIFY currentPageChanged)
    Q_PROPERTY(QString deviceDetailId READ deviceDetailId NOTIFY deviceDetailIdChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY historyChanged)
    Q_PROPERTY(bool onManagementPage READ onManagementPage NOTIFY currentPageChanged)

public:
    enum class Page {
        Login = 0,
        Dashboard = 1,
        Devices = 2,
        DeviceDetail = 3,
        Sessions = 4,
        SessionViewer = 5,
        Users = 6,
        AuditLogs = 7,
        Settings = 8,
        Endpoints = 9,
    };
    Q_ENUM(Page)

    explicit NRNavigationController(QObject *parent = nullptr);

    int currentPage() const { return m_currentPage; }
    QString currentPageName() const;
    QString deviceDetailId() const { return m_deviceDetailId; }
    bool canGoBack() const { return !m_history.isEmpty(); }
    bool onManagementPage() const;

    Q_INVOKABLE void navigateTo(int page);
    Q_INVOKABLE void navigateToDeviceDetail(const QString &deviceId);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE int managementTabOf(int page) const;
    Q_INVOKABLE int managementPageOf(int tab) const;

    static QString pageName(int page);

Q_SIGNALS:
    void currentPageChanged();
    void deviceDetailIdChanged();
    void historyChanged();

private:
    // Leaves the detail device behind on every other page.
    void forgetDeviceUnlessDetail();

    int m_currentPage = int(Page::Login);
    QString m_deviceDetailId;
    QList<int> m_history;
};

// The signals a deep link would raise. Declared for the screens; nothing in
// the program creates one yet (deep links are only logged at start-up).
class NRDeepLinkHandler : public QObject
{
    Q_OBJECT

public:
    explicit NRDeepLinkHandler(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

Q_SIGNALS:
    void connectDevice(const QString &deviceId);
    void openDevice(const QString &deviceId);
    void openSession(const QString &sessionId);
    void navigateTo(const QString &route);
    void invalidUrl(const QUrl &url);
};

} // namespace Norvik::Hub
