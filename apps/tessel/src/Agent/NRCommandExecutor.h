#pragma once

#include "Agent/NRManagementCommand.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

namespace Norvik::Agent {

// Runs management commands on a pool of its own (a few threads, so that long
// commands cannot starve the rest of the program), applies the device policy
// first and hands each result back on the executor's thread.
class NRCommandExecutor : public QObject
{
    Q_OBJECT

public:
    static constexpr int kThreads = 4;

    // What the handlers reach outside the program; tests point it at stand-ins.
    struct Environment
    {
        QDBusConnection logindBus = QDBusConnection(QString());
        QDBusConnection systemdBus = QDBusConnection(QString());
        std::function<bool(const QString &)> isPermissionAllowed;
        QHostAddress wakeTarget = QHostAddress(QHostAddress::Broadcast);
        quint16 wakePort = 9;
        QByteArray displayName;
        int restartPollMs = 200;
        int restartLimitMs = 15000;
    };

    explicit NRCommandExecutor(QObject *parent = nullptr);
    // Ends waits under way (running commands are killed) and waits for the pool.
    ~NRCommandExecutor() override;

    // The system buses and the security settings.
    static Environment systemEnvironment();
    void setEnvironment(const Environment &environment);

    void dispatch(const NRManagementCommand &command);
    // Runs one command on the calling thread: the policy gate, then its handler.
    NRCommandResult execute(const NRManagementCommand &command);

Q_SIGNALS:
    void resultReady(const Norvik::Agent::NRCommandResult &result);
    // Emitted on the pool thread that runs the command.
    void monitorSwitchRequested(int index);

private:
    struct State;
    static NRCommandResult run(State &state, const NRManagementCommand &command, NRCommandExecutor *executor);

    QThreadPool m_pool;
    std::shared_ptr<State> m_state;
};

} // namespace Norvik::Agent
