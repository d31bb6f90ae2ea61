#include "App/NRLogSetup.h"

#include "Norvik/Core/NRConfig.h"
#include "Norvik/Core/NRLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using Norvik::Core::NRConfig;
using Norvik::Core::NRLogger;

namespace Norvik::Tessel {

QString logFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs/tessel.log");
}

void setupLogging()
{
    const QString level = NRConfig::instance()->get<QString>(QStringLiteral("log.level"), QStringLiteral("INFO"));
    NRLogger::instance()->setMinLevel(NRLogger::levelFromText(level));

    const QString path = logFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!NRLogger::instance()->setLogFile(path))
        NR_LOG_WARN(QStringLiteral("Failed to open log file, using stdout only"), {QStringLiteral("path"), path});
}

} // namespace Norvik::Tessel
