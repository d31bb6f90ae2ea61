#pragma once

#include <memory>

class QQmlContext;

namespace Norvik::Network {
class NRRestClient;
} // namespace Norvik::Network

namespace Norvik::Hub {

class NRAuditLogModel;
class NRDashboardData;
class NRDeviceDetail;
class NRDeviceListModel;
class NRDeviceManager;
class NRDeviceShareListModel;
class NRNavigationController;
class NRRecordingListModel;
class NRSessionListModel;
class NRUserListModel;

// The console's data objects as the start-up code creates them: in a fixed
// order, without a QObject parent, on the application's REST client; published
// to QML under their context names; emptied at sign-out in a fixed order;
// deleted in reverse order of creation.
class NRConsoleObjects
{
public:
    explicit NRConsoleObjects(Norvik::Network::NRRestClient *restClient);
    ~NRConsoleObjects();

    void publish(QQmlContext *context) const;
    // Sign-out: the dashboard, both device lists, sessions, recordings,
    // shares, users, audit log and the device detail, in that order.
    void clearAll();

    NRDashboardData *dashboard() const { return m_dashboard.get(); }
    NRDeviceListModel *deviceList() const { return m_deviceList.get(); }
    NRDeviceListModel *endpointList() const { return m_endpointList.get(); }
    NRDeviceDetail *deviceDetail() const { return m_deviceDetail.get(); }
    NRDeviceManager *deviceManager() const { return m_deviceManager.get(); }
    NRSessionListModel *sessionList() const { return m_sessionList.get(); }
    NRRecordingListModel *recordingList() const { return m_recordingList.get(); }
    NRDeviceShareListModel *shareList() const { return m_shareList.get(); }
    NRUserListModel *userList() const { return m_userList.get(); }
    NRAuditLogModel *auditLog() const { return m_auditLog.get(); }
    NRNavigationController *navigation() const { return m_navigation.get(); }

private:
    // Declaration order is creation order; members are destroyed in reverse.
    std::unique_ptr<NRDashboardData> m_dashboard;
    std::unique_ptr<NRDeviceListModel> m_deviceList;
    std::unique_ptr<NRDeviceListModel> m_endpointList;
    std::unique_ptr<NRDeviceDetail> m_deviceDetail;
    std::unique_ptr<NRDeviceManager> m_deviceManager;
    std::unique_ptr<NRSessionListModel> m_sessionList;
    std::unique_ptr<NRRecordingListModel> m_recordingList;
    std::unique_ptr<NRDeviceShareListModel> m_shareList;
    std::unique_ptr<NRUserListModel> m_userList;
    std::unique_ptr<NRAuditLogModel> m_auditLog;
    std::unique_ptr<NRNavigationController> m_navigation;
};

} // namespace Norvik::Hub
