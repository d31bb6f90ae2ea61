#include "Agent/NRCommandExecutor.h"

#include "Agent/NRExecHandler.h"
#include "Agent/NRFileDelivery.h"
#include "Agent/NRLogindBackend.h"
#include "Agent/NRMetricsHandler.h"
#include "Agent/NRMonitorHandler.h"
#include "Agent/NRPowerHandler.h"
#include "Agent/NRProcessHandler.h"
#include "Agent/NRServiceHandler.h"
#include "Agent/NRSystemdBackend.h"
#include "Agent/NRWakeOnLan.h"
#include "Security/NRSecuritySettings.h"

#include "Norvik/Core/NRLogger.h"

#include <QMetaObject>

namespace Norvik::Agent {

struct NRCommandExecutor::State
{
    explicit State(const Environment &env)
        : environment(env)
        , logind(env.logindBus)
        , systemd(env.systemdBus)
        , services(systemd)
    {
        services.restartPollMs = env.restartPollMs;
        services.restartLimitMs = env.restartLimitMs;
    }

    Environment environment;
    NRLogindBackend logind;
    NRSystemdBackend systemd;
    NRServiceHandler services;
    std::atomic_bool cancelled{false};
};

NRCommandExecutor::NRCommandExecutor(QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>(systemEnvironment()))
{
    qRegisterMetaType<NRCommandResult>();
    m_pool.setMaxThreadCount(kThreads);
}

NRCommandExecutor::~NRCommandExecutor()
{
    m_state->cancelled = true;
    m_pool.waitForDone();
}

NRCommandExecutor::Environment NRCommandExecutor::systemEnvironment()
{
    Environment env;
    env.logindBus = QDBusConnection::systemBus();
    env.systemdBus = QDBusConnection::systemBus();
    env.isPermissionAllowed = [](const QString &key) { return Norvik::Tessel::NRSecuritySettings::isPermissionAllowed(key); };
    return env;
}

void NRCommandExecutor::setEnvironment(const Environment &environment)
{
    // Commands under way keep the state they started with.
    m_state = std::make_shared<State>(environment);
}

void NRCommandExecutor::dispatch(const NRManagementCommand &command)
{
    std::shared_ptr<State> state = m_state;
    m_pool.start([this, state, command] {
        const NRCommandResult result = run(*state, command, this);
        // Posted to this object: dropped by Qt when it is gone by then.
        QMetaObject::invokeMethod(this, [this, result] { Q_EMIT resultReady(result); }, Qt::QueuedConnection);
    });
}

NRCommandResult NRCommandExecutor::execute(const NRManagementCommand &command)
{
    std::shared_ptr<State> state = m_state;
    return run(*state, command, this);
}

NRCommandResult NRCommandExecutor::run(State &state, const NRManagementCommand &command, NRCommandExecutor *executor)
{
    // Ending processes and controlling services is as strong as running a
    // command, so they share its permission.
    QString permission, wording;
    switch (command.type) {
    case NRCommandType::Exec:
    case NRCommandType::ProcessKill:
    case NRCommandType::ServiceStart:
    case NRCommandType::ServiceStop:
    case NRCommandType::ServiceRestart:
        permission = QStringLiteral("allowExec");
        wording = QStringLiteral("remote command execution");
        break;
    case NRCommandType::Restart:
    case NRCommandType::Shutdown:
    case NRCommandType::Sleep:
        permission = QStringLiteral("allowReboot");
        wording = QStringLiteral("power control");
        break;
    case NRCommandType::FileUpload:
        permission = QStringLiteral("allowFileTransfer");
        wording = QStringLiteral("file transfer");
        break;
    default:
        break;
    }

    NRCommandResult result;
    if (!permission.isEmpty() && !(state.environment.isPermissionAllowed && state.environment.isPermissionAllowed(permission))) {
        result = NRCommandResult::failure(command.id, QStringLiteral("permission_denied"),
                                          QStringLiteral("Blocked by device policy: %1 is disabled").arg(wording));
    } else {
        const Environment &env = state.environment;
        switch (command.type) {
        case NRCommandType::Exec:
            result = NRExecHandler::handle(command, &state.cancelled);
            break;
        case NRCommandType::Restart:
        case NRCommandType::Shutdown:
            result = NRPowerHandler::handleRestartOrShutdown(command, command.type, [&state](const NRPowerCommand &power) {
                return state.logind.runPowerCommand(power, NRLogindBackend::kCallTimeoutMs);
            });
            break;
        case NRCommandType::Sleep:
            result = NRPowerHandler::handleSleep(
                command, [&state] { return state.logind.suspendPrivilege(); }, [&state] { return state.logind.suspend(); });
            break;
        case NRCommandType::Wol:
            result = NRWakeOnLan::handleWakeOnLan(command, env.wakeTarget, env.wakePort);
            break;
        case NRCommandType::ProcessList:
            result = NRProcessHandler::handleProcessList(command);
            break;
        case NRCommandType::ProcessKill:
            result = NRProcessHandler::handleProcessKill(command);
            break;
        case NRCommandType::ServiceList:
            result = state.services.handleServiceList(command);
            break;
        case NRCommandType::ServiceStart:
            result = state.services.handleServiceStart(command);
            break;
        case NRCommandType::ServiceStop:
            result = state.services.handleServiceStop(command);
            break;
        case NRCommandType::ServiceRestart:
            result = state.services.handleServiceRestart(command, &state.cancelled);
            break;
        case NRCommandType::Metrics:
            result = NRMetricsHandler::handleMetrics(command);
            break;
        case NRCommandType::InventorySync:
            // The collection itself is started by the listener of commandReceived.
            result = NRCommandResult::success(command.id, QStringLiteral("inventory_sync_result"),
                                              QJsonObject{{QStringLiteral("message"), QStringLiteral("Inventory sync triggered")}});
            break;
        case NRCommandType::FileUpload:
            result = NRFileDelivery::handleFileUpload(command);
            break;
        case NRCommandType::MonitorList:
            result = NRMonitorHandler::handleMonitorList(command, env.displayName);
            break;
        case NRCommandType::SetMonitor:
            result = NRMonitorHandler::handleSetMonitor(command, [executor](int index) {
                Q_EMIT executor->monitorSwitchRequested(index);
            });
            break;
        case NRCommandType::Unknown:
            result = NRCommandResult::failure(command.id, QString(), QStringLiteral("Unsupported command"));
            break;
        }
    }
    result.id = command.id;
    result.resultType = command.resultType;
    return result;
}

} // namespace Norvik::Agent
