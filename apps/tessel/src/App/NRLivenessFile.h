#pragma once

#include <QString>
#include <QtGlobal>

namespace Norvik::Tessel {

// The liveness file: "alive <ms since the epoch>" appended once a second by the
// GUI thread, so that a stopped event loop shows in the file's last line and
// modification time. The file is rotated to "<path>.prev" above 1 MiB.
class NRLivenessFile
{
public:
    static constexpr qint64 kRotateAboveBytes = 1048576;

    // AppLocalDataLocation + "/liveness.log".
    static QString defaultPath();
    // Appends one record; a file that cannot be rotated or opened is skipped
    // silently and retried at the next call.
    static void appendLivenessRecord(const QString &path);
    static void appendLivenessRecord(const QString &path, qint64 nowMs);
};

} // namespace Norvik::Tessel
