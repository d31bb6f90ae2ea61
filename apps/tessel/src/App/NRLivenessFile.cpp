#include "App/NRLivenessFile.h"

#include "App/NRStallWatchdog.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Norvik::Tessel {

QString NRLivenessFile::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/liveness.log");
}

void NRLivenessFile::appendLivenessRecord(const QString &path)
{
    appendLivenessRecord(path, NRStallWatchdog::wallClockMs());
}

void NRLivenessFile::appendLivenessRecord(const QString &path, qint64 nowMs)
{
    const QFileInfo info(path);
    if (info.exists() && info.size() > kRotateAboveBytes) {
        const QString previous = path + QStringLiteral(".prev");
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    file.write("alive " + QByteArray::number(nowMs) + '\n');
}

} // namespace Norvik::Tessel
