#pragma once

#include "Agent/NRUpdateInfo.h"
#include "Agent/NRUpdateState.h"

#include <QObject>
#include <QString>
#include <QVersionNumber>

#include <memory>

namespace Norvik::Network {
class NRRestClient;
}

namespace Norvik::Agent {

class NRAutoUpdaterPrivate;
class NRSystemdUnitControl;

// Keeps the program up to date. Asks the server for a newer release, takes an
// offer only when its manifest is signed by the release key built into the
// program and names a version above the running one and not below the highest
// ever installed; downloads the delta patch or the full release archive into
// the machine data folder, verifies it on a worker thread, unpacks it into its
// own version folder, switches the "current" link atomically and has systemd
// restart the service. A rollback switches back to the previous folder after
// checking it against the install record.
class NRAutoUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Norvik::Agent::NRUpdateState state READ state NOTIFY stateChanged)

public:
    static constexpr auto kServiceUnit = "norvik-tessel.service";
    static constexpr int kMaxRollbackAttempts = 3;

    explicit NRAutoUpdater(Network::NRRestClient *client, QObject *parent = nullptr);
    ~NRAutoUpdater() override;

    void setCurrentVersion(const QVersionNumber &version);
    QVersionNumber currentVersion() const;
    void startPeriodic(int intervalSecs);
    void stop();

    NRUpdateState state() const;
    NRUpdateInfo offer() const;
    QString updatesDir() const;
    QString recordPath() const;

    // The running program's file; the process's own unless set (tests place a
    // program inside a private install folder).
    void setProgramPath(const QString &path);
    // Who restarts the service; systemd on the system bus unless set (tests use
    // a stand-in on their private bus). Takes ownership.
    void setServiceControl(NRSystemdUnitControl *control);

    Q_INVOKABLE void checkNow();
    Q_INVOKABLE void downloadUpdate();
    Q_INVOKABLE void verifyUpdate();
    Q_INVOKABLE void applyUpdate();
    Q_INVOKABLE void rollback();

Q_SIGNALS:
    void updateAvailable(const QString &version, qlonglong size);
    void updateDownloaded();
    void updateApplied();
    void stateChanged();
    void downloadProgressChanged(int percent, qlonglong bytesDownloaded, qlonglong bytesTotal);
    void updateFailed(const QString &stage, const QString &error);
    void rollbackCompleted(bool success);

private:
    friend class NRAutoUpdaterPrivate;
    std::unique_ptr<NRAutoUpdaterPrivate> d;
};

} // namespace Norvik::Agent
