#pragma once

#include "Agent/NRInstallLayout.h"

#include <QSet>
#include <QString>
#include <QVersionNumber>

namespace Norvik::Agent {

// The file-system steps of installing and switching versions. Unpacking and
// digests may run on a worker thread; the link switch is one rename(2), so at
// every moment <root>/current leads to a whole version folder.
class NRUpdateInstaller
{
public:
    // SHA-256 over a version folder: every entry's relative path and kind, each
    // file's executable bit and content digest, each link's target, in name
    // order. Empty when the folder cannot be read.
    static QString folderDigest(const QString &folder);
    static QString fileSha256(const QString &path, qint64 *size = nullptr);

    // Unpacks `archive` into versions/<version>/ under a temporary name, then
    // renames it into place (replacing a left-over folder of that version, never
    // the running one) and keeps the archive beside it as <version>.tar. Gives
    // the new folder's digest.
    static bool installVersion(const NRInstallLayout &layout, const QString &archive, const QVersionNumber &version,
                               QString &digest, QString &error);

    // Points <root>/current at versions/<version> (a new link renamed over the
    // old one) and reads it back. False when the folder is missing, the switch
    // fails or the link does not lead there afterwards.
    static bool switchCurrent(const NRInstallLayout &layout, const QVersionNumber &version, QString &error);
    // The version <root>/current leads to now (null when it leads nowhere known).
    static QVersionNumber currentTarget(const NRInstallLayout &layout);

    // Removes every version folder and archive but those of `keep`.
    static void removeOtherVersions(const NRInstallLayout &layout, const QSet<QString> &keep);
};

} // namespace Norvik::Agent
