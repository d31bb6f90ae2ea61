/*
 * Creates every console data object on one REST client, publishes each to a QML context under a
 * fixed name, and empties them at sign-out. The endpoint list is a second device list model whose
 * registration-type filter is set to "endpoint", so the two device lists can show different sets.
 * The unique_ptr members keep ownership throughout, and the QML context only receives raw
 * pointers.
 */
#include "Console/NRConsoleObjects.h"

#include "Console/NRAuditLogModel.h"
#include "Console/NRDashboardData.h"
#include "Console/NRDeviceDetail.h"
#include "Console/NRDeviceListModel.h"
#include "Console/NRDeviceManager.h"
#include "Console/NRDeviceShareListModel.h"
#include "Console/NRNavigationController.h"
#include "Console/NRRecordingListModel.h"
#include "Console/NRSessionListModel.h"
#include "Console/NRUserListModel.h"

#include <QQmlContext>

namespace Norvik::Hub {

NRConsoleObjects::NRConsoleObjects(Norvik::Network::NRRestClient *restClient)
    : m_dashboard(std::make_unique<NRDashboardData>(restClient))
    , m_deviceList(std::make_unique<NRDeviceListModel>(restClient))
    , m_endpointList(std::make_unique<NRDeviceListModel>(restClient))
    , m_deviceDetail(std::make_unique<NRDeviceDetail>(restClient))
    , m_deviceManager(std::make_unique<NRDeviceManager>(restClient))
    , m_sessionList(std::make_unique<NRSessionListModel>(restClient))
    , m_recordingList(std::make_unique<NRRecordingListModel>(restClient))
    , m_shareList(std::make_unique<NRDeviceShareListModel>(restClient))
    , m_userList(std::make_unique<NRUserListModel>(restClient))
    , m_auditLog(std::make_unique<NRAuditLogModel>(restClient))
    , m_navigation(std::make_unique<NRNavigationController>())
{
    // Only the endpoint list gets this filter; the plain device list keeps its default.
    m_endpointList->setRegistrationTypeFilter(QStringLiteral("endpoint"));
    // Registers the pointer type with Qt's meta-type system so it can travel in QVariant values
    // and queued signal connections.
    qRegisterMetaType<NRDeepLinkHandler *>();
}

NRConsoleObjects::~NRConsoleObjects() = default;

// These context names are the identifiers QML code refers to, so renaming one here breaks every
// binding that uses the old name.
void NRConsoleObjects::publish(QQmlContext *context) const
{
    context->setContextProperty(QStringLiteral("dashboardData"), m_dashboard.get());
    context->setContextProperty(QStringLiteral("deviceListModel"), m_deviceList.get());
    context->setContextProperty(QStringLiteral("endpointListModel"), m_endpointList.get());
    context->setContextProperty(QStringLiteral("deviceDetail"), m_deviceDetail.get());
    context->setContextProperty(QStringLiteral("deviceManager"), m_deviceManager.get());
    context->setContextProperty(QStringLiteral("sessionListModel"), m_sessionList.get());
    context->setContextProperty(QStringLiteral("recordingListModel"), m_recordingList.get());
    context->setContextProperty(QStringLiteral("deviceShareListModel"), m_shareList.get());
    context->setContextProperty(QStringLiteral("userListModel"), m_userList.get());
    context->setContextProperty(QStringLiteral("auditLogModel"), m_auditLog.get());
    context->setContextProperty(QStringLiteral("navController"), m_navigation.get());
}

// The device manager and navigation controller have no clear call here and keep their state across
// sign-out.
void NRConsoleObjects::clearAll()
{
    m_dashboard->clear();
    m_deviceList->clear();
    m_endpointList->clear();
    m_sessionList->clear();
    m_recordingList->clear();
    m_shareList->clear();
    m_userList->clear();
    m_auditLog->clear();
    // The device detail is cleared last, after all list models.
    m_deviceDetail->clear();
}

} // namespace Norvik::Hub
