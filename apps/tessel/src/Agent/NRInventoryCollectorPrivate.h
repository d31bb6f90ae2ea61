#pragma once

#include "Agent/NRInventoryCollector.h"

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>

namespace Norvik::Agent {

// The worker's way back to its collector: the collector clears `target` when it
// goes, under the lock the worker holds while posting, so a hand-over never
// reaches a collector that is gone.
struct NRInventoryHandover
{
    QMutex lock;
    NRInventoryCollector *target = nullptr;
};

class NRInventoryCollectorPrivate
{
public:
    explicit NRInventoryCollectorPrivate(NRInventoryCollector *owner);

    static NRInventoryCollectorPrivate *get(NRInventoryCollector *c) { return c->d.get(); }

    void onCollected(const NRInventorySnapshot &snapshot, bool forced);

    NRInventoryCollector *q;
    NRInventoryCollector::Sender sender;
    QTimer timer;
    QString deviceId;
    int intervalSecs = 86400;
    bool collecting = false;
    QPointer<QThread> worker; // the collection running now, if any
    bool uploadPending = false;
    QString lastSentHash;
    std::shared_ptr<NRInventoryHandover> handover;

    // Gathers one snapshot on the worker thread (hash included); tests replace it.
    std::function<NRInventorySnapshot()> gather;
};

} // namespace Norvik::Agent
