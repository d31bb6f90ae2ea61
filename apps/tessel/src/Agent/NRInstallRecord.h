#pragma once

#include <QDateTime>
#include <QString>
#include <QVersionNumber>

namespace Norvik::Agent {

// What the updater remembers across restarts, in the machine data folder
// (root-owned, 0600): the highest version ever installed (no signed release
// below it is taken again), the version switched away from with its folder
// digest (what a rollback returns to and checks), the version switched to with
// its digest, and by when the switched-to version should be running.
struct NRInstallRecord
{
    QVersionNumber highestInstalled;
    QVersionNumber previous;
    QString previousDigest;
    QVersionNumber installed;
    QString installedDigest;
    QDateTime deadline;

    // A missing file reads as an empty record; an unreadable or damaged one
    // too, with `ok` false so the caller can say so.
    static NRInstallRecord load(const QString &path, bool *ok = nullptr);
    // Written whole to a temporary file, flushed and renamed over the old one.
    bool save(const QString &path) const;
};

} // namespace Norvik::Agent
