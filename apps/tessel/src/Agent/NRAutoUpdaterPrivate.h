#pragma once

#include "Agent/NRAutoUpdater.h"
#include "Agent/NRInstallLayout.h"
#include "Agent/NRInstallRecord.h"
#include "Agent/NRUpdateVerifier.h"

#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace Norvik::Network {
struct NRRestDownload;
struct NRRestResponse;
}

namespace Norvik::Agent {

class NRAutoUpdaterPrivate
{
public:
    explicit NRAutoUpdaterPrivate(NRAutoUpdater *owner, Network::NRRestClient *client);

    void setState(NRUpdateState next);
    void fail(const QString &stage, const QString &error);

    // Check (NRAutoUpdater.cpp)
    void onCheckReply(const Network::NRRestResponse &response);
    bool acceptOffer(const QJsonObject &body, NRUpdateInfo &offer);
    void refuseOffer(const QString &version, const QString &reason);

    // Downloads (NRAutoUpdaterDownload.cpp)
    void downloadPatch();
    void downloadFull();
    void fetch(bool isPatch);
    void onFetched(bool isPatch, const QString &path, const Network::NRRestDownload &result);
    QString fileFor(bool isPatch) const;

    // Verify (NRAutoUpdaterVerify.cpp)
    void onVerified(NRUpdateVerifier::Outcome outcome, const QString &installed);

    // Apply and rollback (NRAutoUpdaterInstall.cpp)
    std::optional<NRInstallLayout> layout(QString &reason, bool requireCurrent) const;
    void onInstalled(const NRInstallLayout &layout, bool ok, const QString &error, const QString &previousDigest,
                     const QString &newDigest);
    void onRestartAnswer(const NRInstallLayout &layout, const NRInstallRecord &before, bool ok, const QString &error);
    void onRollbackChecked(const NRInstallLayout &layout, const NRInstallRecord &record, bool digestHolds);
    void finishRollback(bool success);
    NRSystemdUnitControl *serviceControl();

    NRAutoUpdater *q;
    QPointer<Network::NRRestClient> client;
    QTimer timer;
    QVersionNumber currentVersion;
    NRUpdateState state = NRUpdateState::Idle;
    NRUpdateInfo offer;
    QString machineDir;
    QString updatesDir;
    QString downloadedPath;
    QString installPath;
    QString programPath;
    int rollbackAttempts = 0;
    bool rollbackRunning = false;
    // Moves on whenever a new check or step starts; results of older work are dropped.
    quint64 generation = 0;
    NRSystemdUnitControl *control = nullptr;
};

} // namespace Norvik::Agent
