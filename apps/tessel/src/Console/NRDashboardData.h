/*
 * Declares the home screen's counter object. QML reads five counters, each announced by
 * dataChanged, plus loading and errorMessage, and calls refresh. The private reply handlers and
 * countReplyOff track the two requests of one refresh through m_pendingReplies and m_generation.
 */
#pragma once

#include "Norvik/Network/NRRestClient.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace Norvik::Hub {

// The home screen's counters: devices (all, online, offline, online under
// high processor load) and active sessions, from one refresh of two requests.
class NRDashboardData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int totalDevices READ totalDevices NOTIFY dataChanged)
    Q_PROPERTY(int onlineDevices READ onlineDevices NOTIFY dataChanged)
    Q_PROPERTY(int offlineDevices READ offlineDevices NOTIFY dataChanged)
    Q_PROPERTY(int warningDevices READ warningDevices NOTIFY dataChanged)
    Q_PROPERTY(int activeSessions READ activeSessions NOTIFY dataChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    // Compared with >=, so a device at exactly 80 percent counts as warning.
    static constexpr double kWarningCpuPercent = 80.0;

    NRDashboardData(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    int totalDevices() const { return m_totalDevices; }
    int onlineDevices() const { return m_onlineDevices; }
    int offlineDevices() const { return m_offlineDevices; }
    int warningDevices() const { return m_warningDevices; }
    int activeSessions() const { return m_activeSessions; }
    bool loading() const { return m_loading; }
    QString errorMessage() const { return m_errorMessage; }

    Q_INVOKABLE void refresh();
    // Sign-out: every counter 0, replies in flight dropped.
    void clear();

Q_SIGNALS:
    void dataChanged();
    void loadingChanged();
    void errorMessageChanged();

private:
    void onDevicesReply(const Norvik::Network::NRRestResponse &response, int generation);
    void onSessionsReply(const Norvik::Network::NRRestResponse &response, int generation);
    void countReplyOff();

    // The QPointer becomes null if the client is destroyed, and refresh then does nothing.
    QPointer<Norvik::Network::NRRestClient> m_restClient;
    int m_totalDevices = 0;
    int m_onlineDevices = 0;
    int m_offlineDevices = 0;
    int m_warningDevices = 0;
    int m_activeSessions = 0;
    bool m_loading = false;
    QString m_errorMessage;
    // Replies still expected for the current refresh: 2 when it starts, 0 once loading ends.
    int m_pendingReplies = 0;
    // Only clear raises this; refresh relies on m_loading to block overlapping requests instead.
    int m_generation = 0;
};

} // namespace Norvik::Hub
