#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace Norvik::Agent {

// One inventory of the PC, copied by value from the collecting thread.
struct NRInventorySnapshot
{
    QJsonObject cpu;
    QJsonArray ramModules;
    QJsonArray disks; // physical drives first, then volumes (those have "mountPoint")
    QJsonArray gpus;
    QJsonArray monitors;
    QJsonArray networkAdapters;
    QJsonObject motherboard;
    QJsonObject bios;
    QJsonArray programs;
    QString collectedAt; // UTC, ISO 8601 with seconds and "Z"
    QString hash;
};

} // namespace Norvik::Agent

Q_DECLARE_METATYPE(Norvik::Agent::NRInventorySnapshot)
