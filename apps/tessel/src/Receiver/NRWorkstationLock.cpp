#include "Receiver/NRWorkstationLock.h"

#include "Norvik/Core/NRLogger.h"

#include <QProcess>
#include <QStringList>

namespace Norvik::Agent {

void NRWorkstationLock::lock()
{
    auto *loginctl = new QProcess;
    auto fallback = [loginctl]() {
        if (!QProcess::startDetached(QStringLiteral("xdg-screensaver"), {QStringLiteral("lock")}))
            NR_LOG_WARN(QStringLiteral("Workstation lock failed"));
    };
    QObject::connect(loginctl, &QProcess::finished, loginctl, [loginctl, fallback](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            fallback();
        loginctl->deleteLater();
    });
    QObject::connect(loginctl, &QProcess::errorOccurred, loginctl, [loginctl, fallback](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            fallback();
            loginctl->deleteLater();
        }
    });
    loginctl->start(QStringLiteral("loginctl"), {QStringLiteral("lock-session")});
}

} // namespace Norvik::Agent
