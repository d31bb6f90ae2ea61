#pragma once

#include "Agent/NRInventorySnapshot.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Norvik::Agent {

class NRInventoryCollectorPrivate;

// Keeps the management server's copy of this PC's hardware and software
// inventory current. Collects a snapshot on a worker thread at start, daily,
// when the management channel connects while an inventory is owed, and on
// request; sends it as INVENTORY_PUSH unless it equals what was last sent.
class NRInventoryCollector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool collecting READ collecting NOTIFY collectingChanged)

public:
    using Sender = std::function<bool(const QJsonObject &)>;

    explicit NRInventoryCollector(QObject *parent = nullptr);
    ~NRInventoryCollector() override;

    void setDeviceId(const QString &deviceId);
    void setSender(Sender sender);
    void start();
    void stop();
    bool collecting() const;

    Q_INVOKABLE void syncNow();
    void forceSync();
    void startSync(bool forced);

    // The collectors; each runs on the worker thread and reads the system itself.
    static QJsonObject collectCpu();
    static QJsonArray collectRamModules();
    static QJsonArray collectDisks();
    static QJsonArray collectGpus();
    static QJsonArray collectMonitors();
    static QJsonArray collectNetworkAdapters();
    static QJsonObject collectMotherboard();
    static QJsonObject collectBios();
    static QJsonArray collectPrograms();
    // All nine with collectedAt and hash.
    static NRInventorySnapshot collectSnapshot();

    static QString snapshotHash(const NRInventorySnapshot &snapshot);
    static QJsonObject buildInventoryPush(const QString &deviceId, const NRInventorySnapshot &snapshot);

public Q_SLOTS:
    void onChannelConnected();

Q_SIGNALS:
    void syncStarted();
    void syncCompleted(bool sent, const QString &error);
    void collectingChanged();

private:
    friend class NRInventoryCollectorPrivate;
    std::unique_ptr<NRInventoryCollectorPrivate> d;
};

} // namespace Norvik::Agent
