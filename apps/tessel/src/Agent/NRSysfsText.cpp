/*
 * Reads small kernel attribute files as bounded, trimmed text and gives the last path element of a
 * link's target; both return empty text on failure.
 */
#include "Agent/NRSysfsText.h"

#include <QFile>
#include <QFileInfo>

namespace Norvik::Agent {

QString NRSysfsText::read(const QString &path, qint64 maxBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(maxBytes)).trimmed();
}

QString NRSysfsText::linkName(const QString &path)
{
    return QFileInfo(path).symLinkTarget().section(QLatin1Char('/'), -1);
}

} // namespace Norvik::Agent
