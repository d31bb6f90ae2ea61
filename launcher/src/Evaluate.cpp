/*
 * Runs one launcher pass. It gathers whether the console session is active and has a user, whether
 * a receiver already runs, and the pre-logon policy. It asks decideAction for one action, logs it
 * and carries it out against the held login-screen copy in `state`.
 */
#include "Evaluate.h"

#include "LaunchDecision.h"
#include "LauncherContext.h"
#include "LauncherLog.h"
#include "LauncherPolicy.h"
#include "ProcScan.h"
#include "SessionLaunch.h"

#include <cstdio>

void evaluate(const LauncherContext &ctx, LauncherState &state, LogindWatch &logind)
{
    const ConsoleSession session = queryConsoleSession(logind);
    const bool console = session.isConsole();
    const bool prelogon = readPreLogonPolicy(ctx.policyPath);

    bool user = false;
    bool receiver = false;
    // Checked on every pass, even off the console, because it also reaps a copy that has ended and
    // marks it so.
    const bool sysAlive = greeterCopyAlive(state.held);
    if (console) {
        user = session.isUser();
        std::string error;
        const ReceiverScan scan = scanForReceiver(ctx.procRoot, ctx.receiverPath, session.uid, &error);
        if (scan == ReceiverScan::Unreadable) {
            // Not knowing whether a copy runs must not start a second one.
            writeLauncherLog("cannot read %s (%s); starting nothing this pass", ctx.procRoot.c_str(), error.c_str());
            receiver = true;
        } else {
            // A held copy still running counts as a receiver even when the scan of `procRoot`
            // missed it.
            receiver = scan == ReceiverScan::Found || sysAlive;
        }
    }
    const bool userStable = updateUserTimer(state.userFirstSeenMs, user, ctx.nowMs());
    const LaunchAction action = decideAction(console, user, receiver, prelogon, userStable, sysAlive);

    const std::string line = formatMessage("evaluate: console=%d user=%d receiver=%d prelogon=%d sysAlive=%d -> %s",
                                           console, user, receiver, prelogon, sysAlive, launchActionName(action));
    writeLauncherLog("%s", line.c_str());
    // The user timer and the held copy's state have already been updated when a dry run returns.
    if (ctx.dryRun) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return;
    }

    switch (action) {
    case LaunchAction::None:
        break;
    case LaunchAction::LaunchAsUser:
        launchAsUser(ctx, session);
        break;
    // This action is chosen only when no receiver runs, so sysAlive was false and any held copy
    // has already ended.
    case LaunchAction::LaunchOnLoginScreen: {
        // A held copy here has ended: let go of it before starting anew.
        releaseGreeterCopy(ctx, state.held);
        launchOnLoginScreen(ctx, session, state.held);
        break;
    }
    case LaunchAction::StopSystemInstance:
        writeLauncherLog("a user logged on \xE2\x80\x94 stopping the %s receiver on the login screen",
                         ctx.greeterAccount.c_str());
        stopGreeterCopy(ctx, state.held);
        break;
    }
}

void stopSequence(const LauncherContext &ctx, LauncherState &state)
{
    stopGreeterCopy(ctx, state.held);
}
