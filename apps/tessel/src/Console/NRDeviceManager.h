#pragma once

#include "Norvik/Network/NRRestClient.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace Norvik::Hub {

// Acts on a managed device through the server: shell command, power action,
// wake-up, processes, services and the saved connect method. Each operation
// is one request and ends in one outcome signal.
class NRDeviceManager : public QObject
{
    Q_OBJECT
    // True while any request of this object is out, not only the last one.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    NRDeviceManager(Norvik::Network::NRRestClient *restClient, QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    QString errorMessage() const { return m_errorMessage; }

    Q_INVOKABLE void execCommand(const QString &deviceId, const QString &command);
    Q_INVOKABLE void powerAction(const QString &deviceId, const QString &action);
    Q_INVOKABLE void wakeDevice(const QString &deviceId);
    Q_INVOKABLE void loadProcesses(const QString &deviceId);
    Q_INVOKABLE void killProcess(const QString &deviceId, int pid);
    Q_INVOKABLE void loadServices(const QString &deviceId);
    Q_INVOKABLE void serviceAction(const QString &deviceId, const QString &serviceName, const QString &action);
    Q_INVOKABLE void setPreferredMethod(const QString &deviceId, const QString &method);

    // The rows of a process or service list reply: "data" itself when it is
    // an array, else its "items".
    static QJsonArray listOf(const QJsonObject &body);

Q_SIGNALS:
    void busyChanged();
    void errorMessageChanged();
    // Each result names, last, the device its request was made for, so that
    // a screen that has moved on to another device can leave it aside.
    void execCompleted(const QString &stdoutText, const QString &stderrText, int exitCode, const QString &deviceId);
    void powerCompleted(const QString &action, bool ok, const QString &deviceId);
    void wakeCompleted(const QString &deviceId, bool ok);
    void processesLoaded(const QJsonArray &processes, const QString &deviceId);
    void processKilled(int pid, bool ok, const QString &deviceId);
    void servicesLoaded(const QJsonArray &services, const QString &deviceId);
    void serviceActionCompleted(const QString &serviceName, const QString &action, bool ok, const QString &deviceId);
    void preferredMethodSaved(const QString &deviceId, const QString &method, bool ok);

private:
    // Every operation but the connect-method save marks the object busy and
    // forgets the last failure before it sends.
    void beginRequest();
    using Outcome = std::function<void(const Norvik::Network::NRRestResponse &response, bool ok)>;
    // Marks the object busy, clears the last failure, sends, and on the reply
    // leaves busy, words a failure with `lead` and reports the outcome.
    void send(const char *lead, QFuture<Norvik::Network::NRRestResponse> request, Outcome outcome);

    QPointer<Norvik::Network::NRRestClient> m_restClient;
    // Requests sent and not yet answered; busy while any is out.
    int m_pending = 0;
    bool m_busy = false;
    QString m_errorMessage;
};

} // namespace Norvik::Hub
