/*
 * Tracks the page shown, the device of the detail page and a stack of earlier pages, emitting the
 * signal of each property that changes. Each move pushes the page being left, goBack pops it, and
 * landing on any page other than device detail clears the stored device id. The management tabs
 * map to pages and back through one ordered table, where Dashboard counts as tab 0 alongside
 * Devices.
 */
#include "Console/NRNavigationController.h"

#include <QMetaEnum>

#include <iterator>

namespace Norvik::Hub {

namespace {

// Management tabs in tab order.
constexpr int kTabPages[] = {int(NRNavigationController::Page::Devices), int(NRNavigationController::Page::Sessions),
                             int(NRNavigationController::Page::Users), int(NRNavigationController::Page::AuditLogs),
                             int(NRNavigationController::Page::Endpoints)};

} // namespace

NRNavigationController::NRNavigationController(QObject *parent)
    : QObject(parent)
{
}

QString NRNavigationController::pageName(int page)
{
    const char *key = QMetaEnum::fromType<Page>().valueToKey(page);
    // A value outside the enum gives "Unknown".
    return key ? QString::fromLatin1(key) : QStringLiteral("Unknown");
}

QString NRNavigationController::currentPageName() const
{
    return pageName(m_currentPage);
}

bool NRNavigationController::onManagementPage() const
{
    return managementTabOf(m_currentPage) >= 0;
}

int NRNavigationController::managementTabOf(int page) const
{
    // Dashboard shares tab 0 with Devices, so onManagementPage is true on it as well.
    if (page == int(Page::Dashboard))
        return 0;
    // Example: Users (6) is third in kTabPages and gives 2; Settings (8) is not in the table and
    // gives -1.
    for (int tab = 0; tab < int(std::size(kTabPages)); ++tab) {
        if (kTabPages[tab] == page)
            return tab;
    }
    return -1;
}

int NRNavigationController::managementPageOf(int tab) const
{
    // Tab 0 gives Devices, never Dashboard.
    return tab >= 0 && tab < int(std::size(kTabPages)) ? kTabPages[tab] : -1;
}

void NRNavigationController::forgetDeviceUnlessDetail()
{
    if (m_currentPage != int(Page::DeviceDetail) && !m_deviceDetailId.isEmpty()) {
        m_deviceDetailId.clear();
        Q_EMIT deviceDetailIdChanged();
    }
}

void NRNavigationController::navigateTo(int page)
{
    // Selecting the page already shown adds nothing to the history.
    if (page == m_currentPage)
        return;
    m_history.append(m_currentPage);
    m_currentPage = page;
    forgetDeviceUnlessDetail();
    Q_EMIT currentPageChanged();
    Q_EMIT historyChanged();
}

void NRNavigationController::navigateToDeviceDetail(const QString &deviceId)
{
    // Only the same device on the detail page is a no-op; another device pushes the current detail
    // page onto the history.
    if (m_currentPage == int(Page::DeviceDetail) && deviceId == m_deviceDetailId)
        return;
    m_history.append(m_currentPage);
    m_currentPage = int(Page::DeviceDetail);
    m_deviceDetailId = deviceId;
    Q_EMIT currentPageChanged();
    Q_EMIT deviceDetailIdChanged();
    Q_EMIT historyChanged();
}

void NRNavigationController::goBack()
{
    if (m_history.isEmpty())
        return;
    // The restored page is not pushed again, so the history only shrinks here.
    m_currentPage = m_history.takeLast();
    forgetDeviceUnlessDetail();
    Q_EMIT currentPageChanged();
    Q_EMIT historyChanged();
}

} // namespace Norvik::Hub
